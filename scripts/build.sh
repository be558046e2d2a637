#!/usr/bin/env bash
# The main job: builds the Release plug-ins and the render tool, installs the
# plug-ins for the current user, then renders the drum demo through the gate.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

korvane_setup
targets=(KORVANE_VST3 KORVANE_LV2 KORVANE_Standalone)
if [[ -f "$KORVANE_ROOT/tools/korvane-render/CMakeLists.txt" ]]; then
    targets+=(korvane-render)
fi
korvane_build "${targets[@]}"

artefacts="$KORVANE_BUILD/KORVANE_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/KORVANE.vst3" "$HOME/.lv2/KORVANE.lv2"
cp -R "$artefacts/VST3/KORVANE.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/KORVANE.lv2" "$HOME/.lv2/"
# The factory presets where VST3 hosts on Linux look for a plug-in's presets
# ($HOME/.vst3/presets/VENDOR/PLUGIN); the LV2's are inside its bundle. The
# folder holds only ours, so it is replaced whole: a second run gives the same.
vst3_presets="$HOME/.vst3/presets/ostrivel/KORVANE"
rm -rf "$vst3_presets"
mkdir -p "$vst3_presets"
cp "$artefacts/VST3 Presets/"*.vstpreset "$vst3_presets/"

echo
echo "Installed VST3: $HOME/.vst3/KORVANE.vst3"
echo "Installed LV2:  $HOME/.lv2/KORVANE.lv2 (with its presets)"
echo "VST3 presets:   $vst3_presets"
echo "Standalone:     $artefacts/Standalone/KORVANE"

if [[ -x "$KORVANE_ROOT/scripts/demo.sh" ]]; then
    "$KORVANE_ROOT/scripts/demo.sh" "$KORVANE_BUILD"
fi
