/*
 * Routes mouse events between the base slider, the host's parameter menu and a text field that
 * accepts a typed value. A press with the menu modifier is withheld from the base slider through
 * its release, tracked by one flag. A double-click opens the field as a sibling in the slider's
 * parent; Return commits it, while Escape, lost focus or a press elsewhere cancels it. All these
 * paths meet in closeTextEntry, which hides the field at once and leaves deletion to a later
 * message, with closingEntry blocking re-entry until then.
 */
#include "LingerSlider.h"

LingerSlider::LingerSlider() = default;

LingerSlider::~LingerSlider()
{
    // The field may still be open here, and the desktop holds only a raw pointer to the listener,
    // which dies with this object.
    juce::Desktop::getInstance().removeGlobalMouseListener (&outsideClick);
    textEntry.reset();
}

void LingerSlider::mouseExit (const juce::MouseEvent&)
{
    // The framework would close the value pop-up here; leaving it to its own
    // 500 ms timer keeps the value readable after the mouse has moved off.
}

void LingerSlider::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        if (parameter != nullptr)
        {
            // The slider may sit several levels below the editor, as it does inside a canvas, so
            // the search climbs until the cast succeeds.
            for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
            {
                if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (c))
                {
                    if (auto* context = editor->getHostContext())
                        if (auto menu = context->getContextMenuForParameter (parameter))
                            menu->showNativeMenu (editor->getMouseXYRelative());

                    break;
                }
            }
        }

        // The slider never sees this press, so neither it nor the drag that may follow moves the knob.
        menuClick = true;
        return;
    }

    // Also clears a flag left behind by a menu press whose release never arrived here.
    menuClick = false;
    juce::Slider::mouseDown (e);
}

void LingerSlider::mouseDrag (const juce::MouseEvent& e)
{
    // The base class got no mouseDown for this press, so a drag would work from the state of an
    // earlier one.
    if (menuClick)
        return;

    juce::Slider::mouseDrag (e);
}

void LingerSlider::mouseUp (const juce::MouseEvent& e)
{
    if (menuClick)
    {
        menuClick = false;
        return;
    }

    juce::Slider::mouseUp (e);
}

void LingerSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isEnabled() || e.mods.isPopupMenu())
        return;

    // Calls the base version on purpose: the override above does nothing, and the value pop-up has
    // to go before the field appears. The base double-click handler, which can reset the value to
    // a default, is not called.
    juce::Slider::mouseExit (e);
    showTextEntry();
}

void LingerSlider::showTextEntry()
{
    auto* parent = getParentComponent();

    // textEntry stays set until the deferred deletion runs, so a field that is still closing also
    // blocks a new one.
    if (! isEnabled() || parent == nullptr || textEntry != nullptr)
        return;

    setPopupDisplayEnabled (false, false, nullptr, 2000);

    textEntry = std::make_unique<juce::TextEditor> (juce::String());
    auto& field = *textEntry;

    field.setFont (Theme::mono (12.0f, false));
    field.setJustification (juce::Justification::centred);
    field.setIndents (2, 0);
    field.setColour (juce::TextEditor::backgroundColourId, Theme::well);
    field.setColour (juce::TextEditor::outlineColourId, Theme::line);
    field.setColour (juce::TextEditor::focusedOutlineColourId, Theme::accent.withAlpha ((juce::uint8) 0x99));
    field.setColour (juce::TextEditor::textColourId, Theme::ink);
    field.setColour (juce::TextEditor::highlightColourId, Theme::accent.withAlpha ((juce::uint8) 0x4c));
    field.setColour (juce::CaretComponent::caretColourId, Theme::accent);
    field.setInputFilter (new juce::TextEditor::LengthAndCharacterRestriction (entryStyle.maxLength,
                                                                               entryStyle.characters),
                          true);
    field.setSelectAllWhenFocused (true);

    if (entryStyle.text)
    {
        field.setText (entryStyle.text(), false);
    }
    else
    {
        const auto interval = getInterval();
        // A step between 0 and 1 shows one fixed decimal: 5 in steps of 0.1 opens as "5.0".
        const auto decimals = (interval > 0.0 && interval < 1.0) ? 1 : 0;
        field.setText (juce::String (getValue(), decimals), false);
    }

    // A field (60 x 22 for a knob) centred on the control, kept 2 px inside the parent.
    const auto fw = entryStyle.width;
    const auto sb = getBounds();
    const auto pw = parent->getWidth();
    const auto ph = parent->getHeight();
    // For a 76 x 76 knob at (83, 250) in a 600 x 486 parent, a 60 wide field lands at x = 83 + 8 =
    // 91 and y = 250 + 27 = 277. In a parent too small for it, the field stays at 2 and shrinks
    // instead.
    auto x = sb.getX() + (sb.getWidth() - fw) / 2;
    auto y = sb.getY() + (sb.getHeight() - 22) / 2;
    x = x < 2 ? 2 : juce::jmin (x, juce::jmax (pw - fw - 2, 2));
    y = y < 2 ? 2 : juce::jmin (y, juce::jmax (ph - 24, 2));
    field.setBounds (x, y, juce::jmin (fw, juce::jmax (pw - 4, 0)), juce::jmin (22, juce::jmax (ph - 4, 0)));

    parent->addAndMakeVisible (field);
    field.toFront (true);

    if (field.isShowing())
        field.grabKeyboardFocus();

    // Set only after the focus has been taken, so focus changes during opening cannot cancel the
    // field.
    field.onReturnKey = [this] { closeTextEntry (true); };
    field.onEscapeKey = [this] { closeTextEntry (false); };
    field.onFocusLost = [this] { closeTextEntry (false); };

    // A press on a component that takes no keyboard focus need not fire onFocusLost, so presses
    // are watched globally too.
    juce::Desktop::getInstance().addGlobalMouseListener (&outsideClick);
}

void LingerSlider::closeTextEntry (bool commit)
{
    if (textEntry == nullptr || closingEntry)
        return;

    // Set before the value changes or the focus moves, since both can run callbacks that lead back
    // here.
    closingEntry = true;
    juce::Desktop::getInstance().removeGlobalMouseListener (&outsideClick);

    if (commit)
    {
        double typed = 0.0;
        bool readable = false;

        if (entryStyle.parse)
        {
            readable = entryStyle.parse (textEntry->getText(), typed);
        }
        else
        {
            // A decimal comma is accepted: "-12,5" is read as -12.5.
            const auto text = textEntry->getText().trim().replaceCharacter (',', '.');

            // Without a digit (empty, a lone sign) there is nothing to apply.
            readable = text.containsAnyOf ("0123456789");
            typed = text.getDoubleValue();
        }

        if (readable)
        {
            // Out-of-range entries land on the nearest end: 250 on a 0 to 100 control applies 100.
            const auto value = juce::jlimit (getMinimum(), getMaximum(), typed);
            // Sends drag start now and drag end when the block closes; the synchronous setValue
            // puts the change between the two, so an attached parameter sees one whole gesture.
            const ScopedDragNotification gesture (*this);
            setValue (value, juce::sendNotificationSync);
        }
    }

    // Giving the focus away fires onFocusLost; closingEntry turns that second close into a no-op.
    if (textEntry->hasKeyboardFocus (true))
        textEntry->giveAwayKeyboardFocus();

    textEntry->setVisible (false);
    if (entryStyle.valuePopup)
        setPopupDisplayEnabled (true, true, getParentComponent(), 500);

    // Usually called from inside the field's own callbacks, so the field is
    // deleted once they have returned.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<LingerSlider> (this)]
    {
        // The slider may be deleted before this message runs; the safe pointer then gives null.
        if (auto* slider = safeThis.getComponent())
        {
            slider->textEntry.reset();
            slider->closingEntry = false;
        }
    });
}

void LingerSlider::OutsideClick::mouseDown (const juce::MouseEvent& e)
{
    auto* field = owner.textEntry.get();

    if (field == nullptr)
        return;

    // The listener hears presses inside the field as well; those on the field or its children,
    // such as one placing the caret, must not cancel it.
    if (e.eventComponent != field && ! field->isParentOf (e.eventComponent))
        owner.closeTextEntry (false);
}
