#!/usr/bin/env bash
# VI-1's factory presets in Ardour's own GUI (Debian's ardour 7), checked by
# hand: a session with VI-1 as a VST3 and as an LV2 on two tracks is made
# headless (ardour7-lua), then opened in Ardour under a virtual X server with
# a Lua hook that lists each plug-in's presets, loads two of them one second
# apart and writes the values Ardour's controls show. The values must be the
# presets' (plugin/FactoryPresets.json).
#
#   bash tools/ardour/presets-in-ardour.sh [build folder, default build]
#
# Needs the built VST3, LV2 and presets (tools/build.sh); installs Ardour and
# Xvfb when they are missing. Works in a scratch HOME, so the machine's own
# Ardour settings are not touched. Exit 0 when every load matched.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(cd "${1:-build}" && pwd)
artefacts=$build/VI1_artefacts/Release
presets=$build/tests/package/contents/root/usr/share/vst3/presets/Wren\ Audio/VI-1
[ -d "$presets" ] || presets=$(find "$build" -path "*presets/Wren Audio/VI-1" -type d | head -1)
for need in "$artefacts/VST3/VI-1.vst3" "$artefacts/LV2/VI-1.lv2" "$presets"; do
    [ -e "$need" ] || { echo "missing $need: build first (tools/build.sh)"; exit 2; }
done

if ! command -v ardour7-lua >/dev/null || ! command -v Xvfb >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ardour xvfb
fi

work=$(mktemp -d /tmp/vi1-ardour.XXXXXX)
export HOME=$work
# Nothing of the machine's own: settings, caches and plug-in paths all under
# the scratch HOME (an installed VI-1 elsewhere must not be the one loaded).
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME LV2_PATH VST3_PATH
mkdir -p "$HOME/.vst3/presets/Wren Audio/VI-1" "$HOME/.lv2" "$HOME/.config/ardour7"
cp -r "$artefacts/VST3/VI-1.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/VI-1.lv2" "$HOME/.lv2/"
cp "$presets"/*.vstpreset "$HOME/.vst3/presets/Wren Audio/VI-1/"

# The session, made headless.
cat >"$work/make-session.lua" <<LUA
local s = create_session ("$work/session", "session", 48000)
for _, kind in ipairs ({ "VST3", "LV2" }) do
  local t = s:new_audio_track (1, 2, nil, 1, kind, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
  local p = kind == "VST3" and ARDOUR.LuaAPI.new_plugin (s, "VI-1", ARDOUR.PluginType.VST3, "")
                            or ARDOUR.LuaAPI.new_plugin (s, "https://wrenaudio.com/plugins/vi-1", ARDOUR.PluginType.LV2, "")
  assert (not p:isnil (), "no VI-1 " .. kind)
  t:add_processor_by_index (p, 0, nil, true)
end
s:save_state ("")
close_session ()
LUA
# Ardour's first run in a fresh HOME sets up its plug-in index and does not
# yet offer the scanned VST3; scanned again, the second run does.
for attempt in 1 2; do
    rm -rf "$work/session"
    LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/VI-1.vst3" \
        >"$work/scan.log" 2>&1 || { cat "$work/scan.log"; exit 1; }
    ardour7-lua "$work/make-session.lua" >"$work/make-session.log" 2>&1 || true
    grep -q "^Error" "$work/make-session.log" || break
done
if grep -q "^Error" "$work/make-session.log" || [ ! -f "$work/session/session.ardour" ]; then
    tail -5 "$work/make-session.log"
    exit 1
fi

# Ardour's first-run dialogs answered once and for all: the wizard seen, the
# engine the silent dummy, started without asking.
touch "$HOME/.config/ardour7/.a7"
cat >"$HOME/.config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML

# The probe: an editor hook (Ardour keeps hooks in ~/.config/ardour7/ui_scripts)
# run from the GUI's own timer, ten times a second.
result=$work/result.txt
cat >"$work/probe.lua" <<LUA
local function show (f, kind, what)
  local proc = Session:route_by_name (kind):nth_plugin (0)
  local pi = proc:to_insert ():plugin (0)
  f:write (kind .. " " .. what .. ":")
  for i = 0, pi:parameter_count () - 1 do
    if pi:parameter_is_input (i) and pi:parameter_is_control (i) then
      local c = proc:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, i), false)
      if not c:isnil () then f:write (string.format (" %s=%.4f", pi:parameter_label (i), c:get_value ())) end
    end
  end
  f:write ("\n")
end
local function load (f, kind, name)
  local pi = Session:route_by_name (kind):nth_plugin (0):to_insert ():plugin (0)
  local names = {}
  for pr in pi:get_info ():get_presets (false):iter () do names[#names + 1] = pr.label end
  f:write (kind .. " presets: " .. table.concat (names, ", ") .. "\n")
  f:write (kind .. " load " .. name .. ": " .. tostring (pi:load_preset (pi:preset_by_label (name))) .. "\n")
end
local steps = {
  [30] = function (f) load (f, "VST3", "Deep Dub") load (f, "LV2", "Deep Dub") end,
  [40] = function (f) show (f, "VST3", "Deep Dub") show (f, "LV2", "Deep Dub")
                      load (f, "VST3", "Synth Growl") load (f, "LV2", "Synth Growl") end,
  [50] = function (f) show (f, "VST3", "Synth Growl") show (f, "LV2", "Synth Growl") f:write ("done\n") end,
}
return function (signal, ref, ...)
  if signal ~= LuaSignal.LuaTimerDS then return end
  vi1_ticks = (vi1_ticks or 0) + 1
  local step = steps[vi1_ticks]
  if not step then return end
  local f = io.open ("$result", "a")
  local ok, err = pcall (step, f)
  if not ok then f:write ("error: " .. tostring (err) .. "\n") end
  f:close ()
end
LUA
/usr/bin/python3 - "$work/probe.lua" "$HOME/.config/ardour7/ui_scripts" <<'PY'
import base64, sys
code = open(sys.argv[1]).read()
# A hook's saved form: Lua that sets s.n (name), s.f (the factory's source)
# and s.a (its arguments); every signal bit set, the hook picks its own.
state = 's = {} s["n"] = "vi1 presets" s["s"] = "" s["f"] = [==[' + code + ']==] s["a"] = {} '
hook = base64.b64encode(state.encode()).decode()
open(sys.argv[2], 'w').write(
    '<?xml version="1.0" encoding="UTF-8"?>\n<UIScripts>\n  <ActionScript lua="Lua 5.3"></ActionScript>\n'
    '  <ActionHooks>\n    <LuaCallback lua="Lua 5.3" id="1" name="vi1 presets" signals="%s">%s</LuaCallback>\n'
    '  </ActionHooks>\n</UIScripts>\n' % ('1' * 256, hook))
PY

# Ardour's window on a virtual X server of its own (away from :0, which
# programs without a display fall back to), until the probe is done.
cat >"$work/run-ardour.sh" <<RUN
export HOME=$work
ardour -n "$work/session/session.ardour" >"$work/ardour.log" 2>&1 &
ardour=\$!
for _ in \$(seq 1 120); do
    grep -q "^done" "$result" 2>/dev/null && break
    kill -0 "\$ardour" 2>/dev/null || break
    sleep 1
done
kill "\$ardour" 2>/dev/null
wait "\$ardour" 2>/dev/null
exit 0
RUN
bash "$root/tests/support/UnderXvfb.sh" bash "$work/run-ardour.sh"

if [ ! -f "$result" ]; then
    echo "Ardour wrote nothing (log: $work/ardour.log)"
    exit 1
fi
cat "$result"
/usr/bin/python3 - "$root/plugin/FactoryPresets.json" "$result" <<'PY'
import json, re, sys
data = json.load(open(sys.argv[1]))
presets = {p["name"]: p["values"] for p in (data["presets"] if isinstance(data, dict) else data)}
labels = {"DRY": "dry", "SUB 1": "sub1", "SUB 2": "sub2", "SENS": "sens", "GROWL": "growl", "GATE": "gate",
          "TONE 1": "tone1", "TONE 2": "tone2", "CONTOUR": "contour"}
lines = open(sys.argv[2]).read().splitlines()
failures = [l for l in lines if l.startswith("error") or (" load " in l and not l.endswith("true"))]
checked = 0
for line in lines:
    m = re.match(r"(VST3|LV2) (.+?):((?: [^=]+=[-0-9.]+)+)$", line)
    if not m or m.group(2) not in presets:
        continue
    shown = dict(re.findall(r" ([A-Z0-9 ]+?)=([-0-9.]+)", m.group(3)))
    for label, key in labels.items():
        value = float(shown[label])
        value = value * 100 if m.group(1) == "VST3" else value  # the VST3 shows 0..1
        if abs(value - presets[m.group(2)][key]) > 0.5:
            failures.append(f"{m.group(1)} {m.group(2)}: {label} shows {value}, the preset says {presets[m.group(2)][key]}")
    checked += 1
if "done" not in lines or checked != 4:
    failures.append(f"{checked} of 4 loads reported")
print("\n".join(failures) if failures else "every preset load showed the preset's values")
sys.exit(1 if failures else 0)
PY
