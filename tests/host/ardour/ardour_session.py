#!/usr/bin/env python3
"""Builds, saves, reopens and exports a headless Ardour 7 session from a
description, for host tests that need a DAW not built on JUCE.

    ardour_session.py DESCRIPTION.json

The description (JSON):

    {
      "folder": "/abs/work/folder",        # emptied first; holds the session,
                                           # the private Ardour config and the report
      "rate": 48000,                       # session rate (default: the first WAV's)
      "lv2_path": ["/abs/dir/with/bundles"],   # prepended to LV2_PATH
      "vst3_bundles": ["/abs/X.vst3"],     # scanned into the private cache
      "vst3_presets": { "vendor/Plugin": "/abs/dir" },   # linked into ~/.vst3/presets
      "tracks": [
        { "name": "drums", "channels": 2,  # 1 or 2 inputs
          "outputs": 2,                    # 1 or 2; output n feeds the master's input n
          "master": true,                  # false: no output reaches the master (a
                                           # track that only feeds others, through "lua")
          "wav": "/abs/file.wav",          # placed at 0, referenced, not copied
          "plugins": [ { "lv2": "urn:..." } | { "vst3": "Name" } ],
                                           # either with "preset": "Label" to load
                                           # through Ardour's preset list (its labels
                                           # are reported)
          "parameters": { "Threshold": -26.0 }   # by control name, control values
                                                 # (LV2: plain; VST3: 0 to 1)
        },
        { "name": "cues", "midi": true,    # a MIDI track: one MIDI input and output,
                                           # connected to nothing
          "notes": [ [on, off, note, velocity], ... ]   # placed at 0 as a MIDI region,
                                                        # on and off in samples
        }
      ],
      "record": ["notes"],                 # after the exports, one more opening: these
                                           # MIDI tracks record over the session's length
      "lua": "-- optional Lua run after the tracks exist, before the first save",
      "exports": 2,                        # export, save, close; reopen, export again...
      "probe": "texts"                     # with gdb, at the last opening: "texts", the VST3
                                           # value texts Ardour shows; "properties", the values
                                           # Ardour's LV2 host holds for the plug-in's properties
    }

A session with a MIDI track has the tempo at which one of Ardour's MIDI
ticks (1920 a beat) is one sample: notes then land on the samples given,
and recorded ones are read to the sample.

It runs Ardour (ardour7-lua on the dummy backend; one process to build the
session, one per export) with a private
HOME and config folder, so nothing of the user's is read or written, and
writes FOLDER/report.json:

    { "latency": { "drums": 480 },       # each track's own (its plug-ins')
      "playback_latency": { "drums": 480 },   # how far ahead of the master's
                                              # output its playlist is read
      "exports": ["/abs/export-1.wav", ...],
      "presets": { "drums": ["Default", "Kick", ...] },   # Ardour's list, where loaded
      "controls": [ [ { "track", "plugin", "name", "value", "lower", "upper",
                        "normal", "toggled", "enumeration", "integer_step",
                        "logarithmic", "print_fmt", "scale_points": {label: value},
                        "id" (VST3: the parameter's index; LV2 property: its URID) }, ... ],
                    ... one list per opening of the session ... ],
      "recorded": { "notes": [ [sample, status, note, velocity], ... ] },
                                           # what each "record" track holds after the pass,
                                           # in session samples
      "texts": { "0": "-26.0 dB", ... },   # probe "texts": by VST3 parameter index
      "properties": { "60": 250.0, ... },  # probe "properties": by the property control's id
      "seconds": { "total": ..., "scan": ... } }

Exit status 0 when the report was written, 77 when Ardour cannot start
(missing or its engine will not run), anything else on a failure, with the
reason on stderr.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time
import wave

SKIP = 77
ARDOUR_LUA = os.environ.get("KORVANE_ARDOUR_LUA", "ardour7-lua")
VST3_SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
ARDOUR_LIBS = "/usr/lib/ardour7"
# What Debian's ardour7-lua wrapper sets before it starts luasession.
LUASESSION_ENV = {"LD_LIBRARY_PATH": ARDOUR_LIBS, "ARDOUR_DATA_PATH": "/usr/share/ardour7",
                  "ARDOUR_CONFIG_PATH": "/etc/ardour7", "ARDOUR_DLL_PATH": ARDOUR_LIBS,
                  "VAMP_PATH": ARDOUR_LIBS + "/vamp"}
# Ardour keeps time in "superclock" ticks, a fixed rate independent of the session's.
SUPERCLOCK_RATE = 282240000

EXPORT_FORMAT_ID = "5b1d3a0e-4f6c-4a7e-9b2d-6c0e8f1a2b3c"
EXPORT_PRESET_ID = "8e2f4c1a-9d3b-4e5f-a6c7-1b2d3e4f5a6b"

# 32-bit float WAV at the session rate, no dither, no normalising, no
# broadcast chunk: the samples as the master bus made them.
EXPORT_FORMAT = """<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="test float" id="%s" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
""" % EXPORT_FORMAT_ID

EXPORT_PRESET = """<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="%s" name="test float">
  <ExportFormat id="%s"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
""" % (EXPORT_PRESET_ID, EXPORT_FORMAT_ID)


class Failure(Exception):
    pass


# Each probe runs luasession under gdb; a signal that ends it is passed on and
# reported, so a crash is seen as one.
PROBE_START = r"""
set pagination off
set confirm off
set breakpoint pending on
handle SIGPIPE SIGUSR1 SIGUSR2 SIG32 SIG33 SIG34 SIG35 nostop noprint pass
handle SIGSEGV SIGABRT SIGBUS SIGFPE SIGILL nostop print pass
"""
PROBE_END = r"""
run
if ! $_isvoid ($_exitsignal)
  printf "KORVANE-SIGNAL %d\n", $_exitsignal
end
"""

# Ardour shows a VST3 parameter's value as the text its VST3Plugin::print_parameter
# gets from the plug-in (getParamStringByValue); its generic controls and
# automation lanes call it through the control's get_user_string, which its Lua
# does not bind for plug-in controls. So the run is watched by gdb: when Lua
# reads a parameter's value, gdb calls print_parameter on the same plug-in and
# prints the text. It needs only libardour's exported symbols.
TEXT_PROBE = PROBE_START + r"""
set $seen = 0
break 'ARDOUR::VST3Plugin::get_parameter(unsigned int) const'
commands
silent
set $self = $rdi
set $port = (unsigned int) $rsi
if $port < 64 && ($seen & (1ull << $port)) == 0
  set $seen = $seen | (1ull << $port)
  # An empty std::string (pointer to its own local buffer, length 0) for the text.
  set $text = (char*) malloc (64)
  set *(char**) $text = $text + 16
  set *(long*) ($text + 8) = 0
  set *(char*) ($text + 16) = 0
  set $shown = ((int (*) (void*, unsigned int, void*)) 'ARDOUR::VST3Plugin::print_parameter(unsigned int, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&) const') ($self, $port, $text)
  printf "KORVANE-TEXT %u %d [%s]\n", $port, $shown & 0xff, *(char**) $text
end
continue
end
""" + PROBE_END

# Ardour's LV2 host keeps what the plug-in last sent for each property
# (patch:Set) apart from its controls, in a std::map<URID, Variant> at +0x1790
# of its LV2Plugin (where LV2Plugin::get_property_value reads it). Each time
# Lua reads a port control's value (LV2Plugin::get_parameter), gdb walks that
# map and prints every entry; the last batch is the one read with the
# snapshot. A map node holds the URID at +0x20 and the Variant at +0x28: its
# type (2 bool, 4 float, 5 int), then its value 0x30 further on. These places
# are those of Debian's Ardour 7.3 build, which the harness checks first.
PROPERTY_PROBE = PROBE_START + r"""
break 'ARDOUR::LV2Plugin::get_parameter(unsigned int) const'
commands
silent
printf "KORVANE-PROPERTIES-BEGIN\n"
set $header = (char*) $rdi + 0x1798
set $node = *(char**) ($header + 0x10)
set $left = 4096
while $node != $header && $left > 0
  set $left = $left - 1
  set $type = *(int*) ($node + 0x28)
  if $type == 2
    printf "KORVANE-PROPERTY %u %d\n", *(unsigned int*) ($node + 0x20), *(unsigned char*) ($node + 0x58)
  end
  if $type == 4
    printf "KORVANE-PROPERTY %u %.9g\n", *(unsigned int*) ($node + 0x20), *(float*) ($node + 0x58)
  end
  if $type == 5
    printf "KORVANE-PROPERTY %u %d\n", *(unsigned int*) ($node + 0x20), *(int*) ($node + 0x58)
  end
  if $type != 2 && $type != 4 && $type != 5
    printf "KORVANE-PROPERTY-OF-TYPE %u %d\n", *(unsigned int*) ($node + 0x20), $type
  end
  # The next node in key order.
  if *(char**) ($node + 0x18) != 0
    set $node = *(char**) ($node + 0x18)
    while *(char**) ($node + 0x10) != 0
      set $node = *(char**) ($node + 0x10)
    end
  else
    set $parent = *(char**) ($node + 0x8)
    while $node == *(char**) ($parent + 0x18)
      set $node = $parent
      set $parent = *(char**) ($parent + 0x8)
    end
    if *(char**) ($node + 0x18) != $parent
      set $node = $parent
    end
  end
end
printf "KORVANE-PROPERTIES-END\n"
continue
end
""" + PROBE_END
PROBES = {"texts": TEXT_PROBE, "properties": PROPERTY_PROBE}
TEXT_LINE = re.compile(r"^KORVANE-TEXT (\d+) 1 \[(.*)\]$", re.M)
PROPERTY_LINE = re.compile(r"^KORVANE-PROPERTY (\d+) (\S+)$", re.M)


def wav_facts(path):
    """(channels, rate, frames) of a PCM or float WAV."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure("%s is not a WAV file" % path)
    pos, channels, rate, block, frames = 12, None, None, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        if cid == b"fmt ":
            channels = int.from_bytes(data[pos + 10:pos + 12], "little")
            rate = int.from_bytes(data[pos + 12:pos + 16], "little")
            block = int.from_bytes(data[pos + 20:pos + 22], "little")
        elif cid == b"data" and block:
            frames = size // block
        pos += 8 + size + (size & 1)
    if not (channels and rate and frames is not None):
        raise Failure("cannot read the format of %s" % path)
    return channels, rate, frames


def lua_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def lua_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(float(value))
    if isinstance(value, str):
        return lua_string(value)
    if isinstance(value, list):
        return "{" + ", ".join(lua_value(v) for v in value) + "}"
    if isinstance(value, dict):
        return "{" + ", ".join("[%s] = %s" % (lua_string(k), lua_value(v)) for k, v in value.items()) + "}"
    raise Failure("cannot pass %r to Lua" % (value,))


def embed_regions(session_file, tracks, rate):
    """Places each track's WAV at 0 on its playlist, referenced where it lies
    (what Ardour's "embed" writes), and sets the session range to the longest."""
    with open(session_file) as f:
        xml = f.read()
    counter = int(re.search(r'id-counter="(\d+)"', xml).group(1))

    def next_id():
        nonlocal counter
        counter += 1
        return counter

    sources, regions, longest = [], [], 0
    for track in tracks:
        if not track.get("wav"):
            continue
        channels, _, frames = wav_facts(track["wav"])
        length = frames * SUPERCLOCK_RATE // rate
        longest = max(longest, length)
        ids = [next_id() for _ in range(channels)]
        for c, sid in enumerate(ids):
            sources.append('<Source name="%s" type="audio" flags="" id="%d" captured-for="" channel="%d" origin=""/>'
                           % (xml_escape(track["wav"]), sid, c))
        refs = " ".join('source-%d="%d" master-source-%d="%d"' % (c, sid, c, sid) for c, sid in enumerate(ids))

        # Fades off: a region's default 64-sample fades would change the audio.
        def region(whole_file):
            return ('<Region name="%s" muted="0" opaque="1" locked="0" automatic="0" whole-file="%d" import="0" '
                    'external="1" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" '
                    'valid-transients="0" start="a0" length="a%d@a0" position="a0" sync-position="a0" '
                    'ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" '
                    'envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="0" '
                    'fade-out-active="0" scale-amplitude="1" id="%d" type="audio" first-edit="nothing" %s channels="%d"/>'
                    % (xml_escape(track["name"]), whole_file, length, next_id(), refs, channels))

        regions.append(region(1))
        playlist = re.compile(r'(<Playlist [^>]*name="%s"[^>]*?)/>' % re.escape(xml_escape(track["name"])))
        if not playlist.search(xml):
            raise Failure("no empty playlist for track %s in the saved session" % track["name"])
        xml = playlist.sub(lambda m: m.group(1) + ">\n" + region(0) + "\n</Playlist>", xml, count=1)

    if not sources:
        return
    for tag, items in (("Sources", sources), ("Regions", regions)):
        if "<%s/>" % tag not in xml:
            raise Failure("the saved session already has %s" % tag)
        xml = xml.replace("<%s/>" % tag, "<%s>\n%s\n</%s>" % (tag, "\n".join(items), tag), 1)
    if "<Locations/>" in xml:
        xml = xml.replace("<Locations/>", '<Locations><Location id="%d" name="session" start="a0" end="a%d" '
                          'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>'
                          % (next_id(), longest), 1)
    xml = re.sub(r'id-counter="\d+"', 'id-counter="%d"' % (counter + 1), xml, count=1)
    with open(session_file, "w") as f:
        f.write(xml)


TICKS_PER_BEAT = 1920  # Ardour's own time in beats
SMF_DIVISION = 19200   # what Ardour 7 writes into its MIDI files


def one_tick_a_sample_bpm(rate):
    return rate * 60.0 / TICKS_PER_BEAT


def vlq(n):
    out = [n & 0x7f]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7f))
        n >>= 7
    return bytes(out)


def write_smf(path, notes):
    """A Standard MIDI File (format 0, Ardour's division) of [on, off, note,
    velocity] on channel 10, times in Ardour's ticks."""
    events = []
    scale = SMF_DIVISION // TICKS_PER_BEAT
    for on, off, note, velocity in notes:
        events.append((on * scale, 1, bytes([0x99, note, velocity])))
        events.append((off * scale, 0, bytes([0x89, note, 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    track, now = b"", 0
    for at, _, data in events:
        track += vlq(at - now) + data
        now = at
    track += vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big")
                + SMF_DIVISION.to_bytes(2, "big"))
        f.write(b"MTrk" + len(track).to_bytes(4, "big") + track)


def read_smf(path):
    """The channel events of a Standard MIDI File as (tick, status, data1,
    data2), in Ardour's ticks (1920 a beat)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"MThd":
        raise Failure("%s is not a MIDI file" % path)
    division = int.from_bytes(data[12:14], "big")
    if division & 0x8000 or division % TICKS_PER_BEAT:
        raise Failure("%s counts time in units of its own (%#x)" % (path, division))
    pos, events = 8 + int.from_bytes(data[4:8], "big"), []
    while pos + 8 <= len(data):
        size = int.from_bytes(data[pos + 4:pos + 8], "big")
        if data[pos:pos + 4] == b"MTrk":
            i, end, now, status = pos + 8, pos + 8 + size, 0, 0
            while i < end:
                delta = 0
                while True:
                    delta = (delta << 7) | (data[i] & 0x7f)
                    i += 1
                    if not data[i - 1] & 0x80:
                        break
                now += delta
                if data[i] == 0xff or data[i] in (0xf0, 0xf7):
                    i += 2 if data[i] == 0xff else 1
                    length = 0
                    while True:
                        length = (length << 7) | (data[i] & 0x7f)
                        i += 1
                        if not data[i - 1] & 0x80:
                            break
                    i += length
                    continue
                if data[i] & 0x80:
                    status = data[i]
                    i += 1
                count = 1 if status & 0xf0 in (0xc0, 0xd0) else 2
                if now % (division // TICKS_PER_BEAT):
                    raise Failure("%s has an event between Ardour's ticks" % path)
                events.append((now // (division // TICKS_PER_BEAT), status, data[i], data[i + 1] if count == 2 else 0))
                i += count
        pos += 8 + size
    return events


def embed_midi_regions(session_file, tracks, rate):
    """Writes each MIDI track's notes into the session's MIDI folder and
    places them at 0 on its playlist, as one region."""
    with open(session_file) as f:
        xml = f.read()
    counter = int(re.search(r'id-counter="(\d+)"', xml).group(1))
    folder = os.path.join(os.path.dirname(session_file), "interchange", "session", "midifiles")
    sources, regions = [], []
    for track in tracks:
        if not track.get("notes"):
            continue
        os.makedirs(folder, exist_ok=True)
        name = track["name"] + "-notes.mid"
        write_smf(os.path.join(folder, name), track["notes"])
        ticks = max(off for _, off, _, _ in track["notes"]) + 1
        counter += 1
        sid = counter
        sources.append('<Source name="%s" type="midi" flags="" id="%d" natural-position="a0" captured-for="" origin=""/>'
                       % (name, sid))

        def region(whole_file):
            nonlocal counter
            counter += 1
            return ('<Region name="%s" muted="0" opaque="1" locked="0" automatic="0" whole-file="%d" import="0" '
                    'external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" '
                    'valid-transients="0" start="b0" length="b%d@b0" sync-position="b0" '
                    'ancestral-start="b0" ancestral-length="b0@b0" stretch="1" shift="1" layering-index="0" tags="" '
                    'id="%d" type="midi" first-edit="nothing" source-0="%d" master-source-0="%d"/>'
                    % (xml_escape(track["name"]), whole_file, ticks, counter, sid, sid))

        regions.append(region(1))
        playlist = re.compile(r'(<Playlist [^>]*name="%s"[^>]*type="midi"[^>]*?)/>' % re.escape(xml_escape(track["name"])))
        if not playlist.search(xml):
            raise Failure("no empty MIDI playlist for track %s in the saved session" % track["name"])
        xml = playlist.sub(lambda m: m.group(1) + ">\n" + region(0) + "\n</Playlist>", xml, count=1)
    if not sources:
        return
    for tag, items in (("Sources", sources), ("Regions", regions)):
        if "<%s>" % tag in xml:
            xml = xml.replace("<%s>" % tag, "<%s>\n%s" % (tag, "\n".join(items)), 1)
        elif "<%s/>" % tag in xml:
            xml = xml.replace("<%s/>" % tag, "<%s>\n%s\n</%s>" % (tag, "\n".join(items), tag), 1)
        else:
            raise Failure("the saved session has no %s" % tag)
    xml = re.sub(r'id-counter="\d+"', 'id-counter="%d"' % (counter + 1), xml, count=1)
    with open(session_file, "w") as f:
        f.write(xml)


def timeline_samples(value, rate):
    """A position or distance as Ardour writes it ("a" superclock or "b" ticks)."""
    if value.startswith("a"):
        clock = int(value[1:])
        if clock * rate % SUPERCLOCK_RATE:
            raise Failure("position %s is not on a sample" % value)
        return clock * rate // SUPERCLOCK_RATE
    if value.startswith("b"):
        return int(value[1:])  # one tick a sample, at the session's tempo
    raise Failure("cannot read the position %s" % value)


def recorded_notes(session_file, track, rate):
    """The channel events on a MIDI track's playlist after a record pass, at
    their session samples: each region's file read from its start on."""
    with open(session_file) as f:
        xml = f.read()
    playlist = re.search(r'<Playlist [^>]*name="%s(?:\.\d+)?"[^>]*type="midi"[^>]*>(.*?)</Playlist>'
                         % re.escape(xml_escape(track)), xml, re.S)
    if not playlist:
        raise Failure("the record pass left no region on %s" % track)
    names = {}
    for source in re.findall(r"<Source [^>]*>", xml):
        attr = dict(re.findall(r'([\w-]+)="([^"]*)"', source))
        if attr.get("type") == "midi":
            names[attr["id"]] = attr["name"]
    folder = os.path.join(os.path.dirname(session_file), "interchange", "session", "midifiles")
    events = []
    for region in re.findall(r"<Region [^>]*>", playlist.group(1)):
        attr = dict(re.findall(r'([\w-]+)="([^"]*)"', region))
        # Ardour 7 writes a region's position as the origin of its length.
        distance, position = attr["length"].split("@")
        position = timeline_samples(position, rate)
        start = timeline_samples(attr["start"], rate)
        length = timeline_samples(distance, rate)
        for tick, status, data1, data2 in read_smf(os.path.join(folder, names[attr["source-0"]])):
            if start <= tick < start + length:
                events.append([position + tick - start, status, data1, data2])
    return sorted(events)


def xml_escape(text):
    return (text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;"))


LUA_BODY = r"""
local report = { latency = {}, playback_latency = {}, exports = {}, controls = {}, presets = {} }
local function fail (message) error ("harness: " .. message, 0) end

local function plugin_controls (route, pi)
  local found = {}
  local auto = pi:to_automatable ()
  for param in auto:all_automatable_params ():iter () do
    local kind = param:type ()
    -- 7.3's Lua names PluginAutomation but not the LV2 property kind after it.
    if kind == ARDOUR.AutomationType.PluginAutomation or kind == ARDOUR.AutomationType.PluginAutomation + 1 then
      local ctl = auto:automation_control (param, false)
      if not ctl:isnil () then
        local d = ctl:desc ()
        local points = {}
        -- Scale points are reachable from Lua only through a port's own descriptor.
        if kind == ARDOUR.AutomationType.PluginAutomation then
          local ok, _, _, pd = pcall (ARDOUR.LuaAPI.plugin_automation, pi, param:id ())
          if ok and pd then
            local sp = ARDOUR.LuaAPI.desc_scale_points (pd)
            if type (sp) == "table" then for label, value in pairs (sp) do points[label] = value end end
          end
        end
        -- An LV2 property's control is named after its URI; its label is the name users see.
        local name = (d.label ~= nil and d.label ~= "") and d.label or ctl:name ()
        found[#found + 1] = { track = route:name (), plugin = pi:name (), name = name, control = ctl,
          value = ctl:get_value (), lower = d.lower, upper = d.upper, normal = d.normal, toggled = d.toggled,
          enumeration = d.enumeration, integer_step = d.integer_step, logarithmic = d.logarithmic,
          print_fmt = d.print_fmt, scale_points = points, id = param:id () }
      end
    end
  end
  return found
end

function settle ()
  for _ = 1, 5 do ARDOUR.LuaAPI.wait_for_process_callback (1, 1000000) end
  ARDOUR.LuaAPI.usleep (100000)
end

local function each_plugin (fn)
  for _, t in ipairs (TRACKS) do
    local route = Session:route_by_name (t.name)
    if route:isnil () then fail ("no track " .. t.name) end
    for i = 0, #t.plugins - 1 do
      local proc = route:nth_plugin (i)
      if proc:isnil () then fail ("track " .. t.name .. " has no plug-in " .. i) end
      fn (t, route, proc:to_insert ())
    end
  end
end

local function snapshot ()
  local list = {}
  each_plugin (function (t, route, pi)
    for _, c in ipairs (plugin_controls (route, pi)) do c.control = nil; list[#list + 1] = c end
  end)
  report.controls[#report.controls + 1] = list
end

-- Whether the track's outputs reach the master as the description says:
-- output n on the master's input n, or none of them on any input.
local function routed_as_described (t)
  local route = Session:route_by_name (t.name)
  local master = Session:master_out ():input ()
  local out = route:output ()
  for c = 0, out:n_ports ():n_audio () - 1 do
    local port = out:audio (c)
    if t.master then
      if not port:connected_to (master:audio (c % master:n_ports ():n_audio ()):name ()) then return false end
    else
      for m = 0, master:n_ports ():n_audio () - 1 do
        if port:connected_to (master:audio (m):name ()) then return false end
      end
    end
  end
  return true
end

local function json (v)
  local t = type (v)
  if t == "table" then
    if #v > 0 or next (v) == nil then
      local items = {}
      for _, x in ipairs (v) do items[#items + 1] = json (x) end
      if next (v) == nil then return "{}" end
      return "[" .. table.concat (items, ",") .. "]"
    end
    local items = {}
    for k, x in pairs (v) do items[#items + 1] = json (tostring (k)) .. ":" .. json (x) end
    return "{" .. table.concat (items, ",") .. "}"
  elseif t == "string" then
    return '"' .. v:gsub ('[%c"\\]', function (c) return string.format ("\\u%04x", c:byte ()) end) .. '"'
  elseif t == "number" then
    if v ~= v or v == math.huge or v == -math.huge then return "null" end
    return string.format ("%.17g", v)
  elseif t == "boolean" then return tostring (v)
  end
  return "null"
end
local function finish ()
  local f = io.open (REPORT .. ".part", "w")
  f:write (json (report))
  f:close ()
  os.rename (REPORT .. ".part", REPORT)
  print ("harness: report written")
  io.stdout:flush ()
  -- Ardour 7.3 crashes now and then while it tears an export down, so a run
  -- leaves as soon as its work is on disk, without closing anything.
  os.exit (0, false)
end

-- Build: tracks, plug-ins, parameter values, explicit routing to the master.
if BUILD then
-- Outputs are routed below, as the description says, and by nothing else:
-- Ardour's background thread would connect a new track to the master some
-- time later, also one meant to stay off it.
ARDOUR.config ():set_output_auto_connect (0)
create_session (FOLDER .. "/session", "session", RATE)
if Session == nil then fail ("the session could not be created") end
-- The master feeds no hardware: the dummy backend's playback ports report
-- 256 samples of latency in some runs and 272 in others, and in a few of the
-- 256 runs Ardour 7.3 still had 272 on the master's outputs while the tracks
-- had 256, so one track played 16 samples late against another. The export
-- reads the master's outputs all the same.
Session:master_out ():output ():disconnect_all (nil)
if BPM then
  local tm = Temporal.TempoMap.fetch_writable ()
  tm:set_tempo (Temporal.Tempo (BPM, BPM, 4), Temporal.timepos_t (0))
  Temporal.TempoMap.update (tm)
end
for _, t in ipairs (TRACKS) do
  local list
  if t.midi then
    local one = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
    list = Session:new_midi_track (one, one, false, ARDOUR.PluginInfo (), nil, nil, 1, t.name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  else
    list = Session:new_audio_track (t.channels, t.outputs, nil, 1, t.name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  end
  if list:size () ~= 1 then fail ("track " .. t.name .. " was not created") end
  local route = list:front ()
  -- A MIDI track takes only what the description's Lua connects to it.
  if t.midi then route:input ():disconnect_all (nil) end
  for i, p in ipairs (t.plugins) do
    local proc
    if p.lv2 then proc = ARDOUR.LuaAPI.new_plugin (Session, p.lv2, ARDOUR.PluginType.LV2, "")
    else proc = ARDOUR.LuaAPI.new_plugin (Session, p.vst3, ARDOUR.PluginType.VST3, "") end
    if proc:isnil () then fail ("plug-in " .. (p.lv2 or p.vst3) .. " not found") end
    if route:add_processor_by_index (proc, i - 1, nil, true) ~= 0 then fail ("plug-in not added to " .. t.name) end
    if p.preset then
      -- Ardour's own preset list for the plug-in, then the preset loaded by its label.
      local plug = proc:to_insert ():plugin (0)
      local labels = {}
      for rec in plug:get_info ():get_presets (false):iter () do labels[#labels + 1] = rec.label end
      report.presets[t.name] = labels
      local rec = plug:preset_by_label (p.preset)
      if rec == nil then fail ("Ardour lists no preset " .. p.preset .. " for " .. t.name) end
      if not plug:load_preset (rec) then fail ("Ardour could not load the preset " .. p.preset) end
    end
  end
  local out, master = route:output (), Session:master_out ():input ()
  out:disconnect_all (nil)
  for c = 0, (t.master and out:n_ports ():n_audio () or 0) - 1 do
    out:audio (c):connect (master:audio (c % master:n_ports ():n_audio ()):name ())
  end
end
each_plugin (function (t, route, pi)
  local controls = plugin_controls (route, pi)
  for name, value in pairs (t.parameters) do
    local done = false
    for _, c in ipairs (controls) do
      if c.name == name then c.control:set_value (value, PBD.GroupControlDisposition.NoGroup); done = true end
    end
    if not done then
      local names = {}
      for _, c in ipairs (controls) do names[#names + 1] = c.name end
      fail ("no control " .. name .. " on " .. t.name .. "; it has: " .. table.concat (names, ", "))
    end
  end
end)
if EXTRA_LUA then load (EXTRA_LUA) () end
-- Values reach a plug-in with the process cycles that follow (LV2 sends them
-- as messages in its next run), and only then are they in its saved state.
settle ()
for _, t in ipairs (TRACKS) do
  if not routed_as_described (t) then fail (t.name .. " is not routed to the master as described") end
end
Session:save_state ("", false, false, false, false, false)
end

-- A record pass: the listed MIDI tracks armed, the transport rolled from the
-- session's start to a second past its end, stopped, the session saved.
if RECORD then
  load_session (FOLDER .. "/session", "session")
  if Session == nil then fail ("the session did not open") end
  settle ()
  for _, name in ipairs (RECORD) do
    local track = Session:route_by_name (name):to_track ()
    if track:isnil () then fail ("no track " .. name .. " to record on") end
    track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
  end
  Session:request_locate (Session:current_start_sample (), false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  settle ()
  Session:maybe_enable_record (false)
  Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  local stop_at = Session:current_end_sample () + Session:nominal_sample_rate ()
  local waited = 0
  while Session:transport_sample () < stop_at do
    ARDOUR.LuaAPI.usleep (50000)
    waited = waited + 1
    if waited > 20 * 60 * 10 then fail ("the transport did not reach the end") end
  end
  report.record_rolled = Session:transport_sample ()
  Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  while Session:transport_rolling () do ARDOUR.LuaAPI.usleep (10000) end
  settle ()
  for _, name in ipairs (RECORD) do
    local route = Session:route_by_name (name)
    report.playback_latency[name] = route:playback_latency (false)
    report.latency[name] = route:signal_latency ()
  end
  for _, t in ipairs (TRACKS) do
    local route = Session:route_by_name (t.name)
    report.playback_latency[t.name] = route:playback_latency (false)
    report.latency[t.name] = route:signal_latency ()
  end
  Session:save_state ("", false, false, false, false, false)
  finish ()
end

for n = FIRST_EXPORT, LAST_EXPORT do
  load_session (FOLDER .. "/session", "session")
  if Session == nil then fail ("the session did not open") end
  -- What the plug-in reports of its restored values arrives with its first runs.
  settle ()
  snapshot ()
  for _, t in ipairs (TRACKS) do
    local route = Session:route_by_name (t.name)
    if not routed_as_described (t) then fail (t.name .. " lost its routing to the master") end
    report.latency[t.name] = route:signal_latency ()
    report.playback_latency[t.name] = route:playback_latency (false)
  end
  local e = Session:simple_export ()
  e:set_folder (FOLDER .. "/export")
  e:set_name ("export-" .. n)
  e:set_range (Session:current_start_sample (), Session:current_end_sample ())
  if not e:set_preset (PRESET) then fail ("the export preset was not found") end
  if not e:check_outputs () then fail ("the export has no outputs") end
  if not e:run_export () then fail ("the export failed") end
  report.exports[#report.exports + 1] = FOLDER .. "/export/export-" .. n .. ".wav"
  finish ()
end
finish ()

"""


# One Ardour run takes seconds; one that has not finished in this long has hung.
RUN_TIMEOUT_SECONDS = 90


def run_once(command, env, cwd, timeout):
    """Runs one Ardour and returns (exit status, output, hung). A run that
    hangs (once in many dozens under full load, inside Ardour) has every
    thread's stack read by gdb into its output before it is killed."""
    child = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = child.communicate(timeout=timeout)
        return child.returncode, out + err, False
    except subprocess.TimeoutExpired:
        stacks = ""
        try:
            stacks = subprocess.run(["gdb", "-nx", "-batch", "-p", str(child.pid), "-ex", "thread apply all bt"],
                                    capture_output=True, text=True, timeout=60).stdout
        except (OSError, subprocess.TimeoutExpired):
            pass
        child.kill()
        out, err = child.communicate()
        return child.returncode, (out or "") + (err or "") + "\nKORVANE-HUNG after %d s; its threads:\n%s" % (timeout, stacks), True


def run(description):
    started = time.monotonic()
    folder = os.path.abspath(description["folder"])
    tracks = description.get("tracks", [])
    if not tracks:
        raise Failure("the description has no tracks")
    for t in tracks:
        t.setdefault("channels", 2)
        t.setdefault("plugins", [])
        t.setdefault("parameters", {})
        t.setdefault("outputs", 2)
        t.setdefault("master", True)
        if t["channels"] not in (1, 2):
            raise Failure("track %s: channels must be 1 or 2" % t["name"])

    rate = description.get("rate")
    if rate is None:
        with_audio = [t for t in tracks if t.get("wav")]
        rate = wav_facts(with_audio[0]["wav"])[1] if with_audio else 48000

    if shutil.which(ARDOUR_LUA) is None:
        print("%s not found (Debian package ardour)" % ARDOUR_LUA, file=sys.stderr)
        return SKIP

    shutil.rmtree(folder, ignore_errors=True)
    home = os.path.join(folder, "home")
    config = os.path.join(folder, "config")
    cache = os.path.join(folder, "cache")
    for d in (home, os.path.join(config, "ardour7", "export"), cache, os.path.join(folder, "export")):
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(config, "ardour7", "export", "test-float.format"), "w") as f:
        f.write(EXPORT_FORMAT)
    with open(os.path.join(config, "ardour7", "export", "test-float.preset"), "w") as f:
        f.write(EXPORT_PRESET)

    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=config, XDG_CACHE_HOME=cache, XDG_DATA_HOME=os.path.join(home, "data"))
    env.pop("DISPLAY", None)
    lv2_path = list(description.get("lv2_path", []))
    env["LV2_PATH"] = ":".join(lv2_path + ["/usr/lib/lv2", "/usr/local/lib/lv2"])

    seconds = {}
    bundles = description.get("vst3_bundles", [])
    if bundles:
        # Headless Ardour knows VST3 plug-ins only from its scanner's cache;
        # it looks for bundles in ~/.vst3, here the private home.
        t0 = time.monotonic()
        os.makedirs(os.path.join(home, ".vst3"), exist_ok=True)
        links = []
        for b in bundles:
            link = os.path.join(home, ".vst3", os.path.basename(b.rstrip("/")))
            os.symlink(os.path.abspath(b), link)
            links.append(link)
        # VST3 preset folders, where Ardour looks on Linux: ~/.vst3/presets/VENDOR/PLUGIN.
        for where, target in description.get("vst3_presets", {}).items():
            link = os.path.join(home, ".vst3", "presets", where)
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.symlink(os.path.abspath(target), link)
        scan_env = dict(env, LD_LIBRARY_PATH=ARDOUR_LIBS)
        scan = subprocess.run([VST3_SCANNER, "-f", "-q"] + links, env=scan_env, capture_output=True, text=True,
                              timeout=120)
        if scan.returncode != 0:
            raise Failure("the VST3 scanner failed:\n" + scan.stdout + scan.stderr)
        seconds["scan"] = time.monotonic() - t0

    probe = description.get("probe")
    if probe is not None and probe not in PROBES:
        raise Failure("unknown probe %r" % (probe,))
    if probe and shutil.which("gdb") is None:
        raise Failure("gdb is missing (scripts/install-deps.sh installs it); it reads what Ardour shows")
    if probe == "properties":
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "ardour"], capture_output=True,
                                 text=True).stdout
        if not version.startswith("1:7.3.0"):
            raise Failure("the properties probe knows where Ardour 7.3.0 keeps them, not Ardour %s" % version)

    session_file = os.path.join(folder, "session", "session.ardour")
    description = dict(description, rate=rate, tracks=tracks, folder=folder)
    with open(os.path.join(folder, "description.json"), "w") as f:
        json.dump(description, f)

    lua_tracks = [{"name": t["name"], "midi": bool(t.get("midi")), "channels": t["channels"], "outputs": t["outputs"],
                   "master": t["master"], "plugins": t["plugins"], "parameters": t["parameters"]}
                  for t in tracks]
    record = list(description.get("record", []))
    for name in record:
        if not any(t["name"] == name and t.get("midi") for t in tracks):
            raise Failure("%s is not a MIDI track of the description" % name)
    bpm = one_tick_a_sample_bpm(rate) if any(t.get("midi") for t in tracks) else None

    # Ardour 7.3 frees memory twice when a second session of the same process
    # exports (in SimpleExport::set_session), and now and then crashes when it
    # opens a session after closing another, so each Ardour does one thing:
    # build and save the session, then (once the audio is placed) open it and
    # export, once per export.
    exports = max(1, int(description.get("exports", 1)))
    report = {"latency": {}, "playback_latency": {}, "exports": [], "controls": [], "presets": {}}
    seconds["ardour"] = 0.0
    for n in range(0, exports + 1 + (1 if record else 0)):
        recording = n == exports + 1
        if n == 1:
            embed_regions(session_file, tracks, rate)
            embed_midi_regions(session_file, tracks, rate)
        script = "\n".join([
            "FOLDER = %s" % lua_string(folder),
            "RATE = %d" % rate,
            "TRACKS = %s" % lua_value(lua_tracks),
            "BUILD = %s" % ("true" if n == 0 else "false"),
            "FIRST_EXPORT = %d" % n,
            "LAST_EXPORT = %d" % (n if n > 0 and not recording else -1),
            "RECORD = %s" % (lua_value(record) if recording else "nil"),
            "BPM = %s" % (repr(bpm) if bpm else "nil"),
            "REPORT = %s" % lua_string(os.path.join(folder, "report-%d.json" % n)),
            "PRESET = %s" % lua_string(EXPORT_PRESET_ID),
            "EXTRA_LUA = %s" % (lua_string(description["lua"]) if description.get("lua") else "nil"),
            LUA_BODY,
        ])
        script_file = os.path.join(folder, "run-%d.lua" % n)
        with open(script_file, "w") as f:
            f.write(script)

        part_file = os.path.join(folder, "report-%d.json" % n)
        command = [ARDOUR_LUA, script_file]
        if probe and n == exports:
            probe_file = os.path.join(folder, probe + ".gdb")
            with open(probe_file, "w") as f:
                f.write(PROBES[probe])
            # What the ardour7-lua wrapper sets up, around the program itself.
            command = ["gdb", "-nx", "-batch", "-x", probe_file, "--args", os.path.join(ARDOUR_LIBS, "luasession"),
                       script_file]
        # Ardour 7.3 sometimes dies of its own heap corruption in the threads
        # that wind an export down, before the run has written its report; a
        # run that died that way (a signal, not a failure the script reports)
        # is run again, up to three more times (it died twice in a row now and
        # then under load), and the report says so.
        for attempt in (1, 2, 3, 4):
            # A build that died may have left a half-made session, which a new
            # Ardour refuses to create again.
            if n == 0 and attempt > 1:
                shutil.rmtree(os.path.dirname(session_file), ignore_errors=True)
            t0 = time.monotonic()
            returncode, log, hung = run_once(command, env=dict(env, **LUASESSION_ENV) if command[0] == "gdb" else env,
                                             cwd=folder, timeout=int(description.get("timeout", RUN_TIMEOUT_SECONDS)))
            seconds["ardour"] += time.monotonic() - t0
            with open(os.path.join(folder, "ardour-%d-%d.log" % (n, attempt)), "w") as f:
                f.write(log)
            if hung:
                # Where it stood is in the log beside the session; the run goes again like one that died.
                report.setdefault("ardour_crashes", []).append("run %d: hung, threads in ardour-%d-%d.log" % (n, n, attempt))
                continue
            died = returncode < 0 or "KORVANE-SIGNAL" in log
            if os.path.exists(part_file) or not died:
                break
            signal = -returncode if returncode < 0 else int(re.search(r"KORVANE-SIGNAL (\d+)", log).group(1))
            report.setdefault("ardour_crashes", []).append("run %d: signal %d" % (n, signal))
        else:
            if hung:
                raise Failure("Ardour hung on every attempt (run %d):\n%s" % (n, log[-4000:]))

        if not os.path.exists(part_file):
            if n == 0 and "Cannot initialize session/engine" in log and not os.path.exists(session_file):
                print("Ardour's engine did not start:\n" + log, file=sys.stderr)
                return SKIP
            raise Failure("Ardour did not finish the session (run %d, exit %d):\n%s" % (n, returncode, log))
        with open(part_file) as f:
            part = json.load(f)
        report["latency"].update(part.get("latency", {}))
        report["playback_latency"].update(part.get("playback_latency", {}))
        report["exports"] += part.get("exports", [])
        report["controls"] += part.get("controls", [])
        report["presets"].update(part.get("presets", {}))
        if probe == "texts" and n == exports:
            report["texts"] = {port: text for port, text in TEXT_LINE.findall(log)}
            if not report["texts"]:
                raise Failure("gdb read no value texts from Ardour (run %d):\n%s" % (n, log[-4000:]))
        if probe == "properties" and n == exports:
            batches = re.findall(r"^KORVANE-PROPERTIES-BEGIN$(.*?)^KORVANE-PROPERTIES-END$", log, re.M | re.S)
            if not batches:
                raise Failure("gdb did not read Ardour's property values (run %d):\n%s" % (n, log[-4000:]))
            report["properties"] = {urid: float(value) for urid, value in PROPERTY_LINE.findall(batches[-1])}

    if record:
        report["record_rolled"] = part.get("record_rolled")
        report["recorded"] = {name: recorded_notes(session_file, name, rate) for name in record}

    report_file = os.path.join(folder, "report.json")
    seconds["total"] = time.monotonic() - started
    report["seconds"] = seconds
    with open(report_file, "w") as f:
        json.dump(report, f, indent=1)
    return 0


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        description = json.load(f)
    try:
        return run(description)
    except Failure as e:
        print("ardour_session: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
