#!/usr/bin/env python3
"""Writes VI-1's factory presets in every form a host or tool reads them,
from the one description in plugin/FactoryPresets.json:

  <out>/FactoryPresets.h          the table the render tool and the tests use
  <out>/lv2/presets.ttl           the LV2 presets (pset:Preset: port values and state:state)
  <out>/lv2/manifest-presets.ttl  their lines for the bundle's manifest.ttl
  <out>/vst3/<name>.vstpreset     one VST3 preset file each

Every preset must give all ten controls of plugin/Controls.h a value inside
the control's range, on its step, with the learn switch off: a preset sets
controls, it never learns and never carries a learned profile.

A preset's state is the processor's state block (the framework's "VC2!" XML
block) holding the parameter tree only. The processor restores the controls
from it and, finding no "OCTAVER_PROFILE" element, keeps the profile it has.

  make_presets.py --presets FILE --controls Controls.h --out DIR
                  --lv2-uri URI --vst3-class-id HEX32
  make_presets.py ... --merge-manifest BUNDLE   (adds the presets to an LV2 bundle)
"""

import argparse
import json
import re
import struct
import sys
from pathlib import Path

# The control table's rows: { Control::x, "id", "NAME", isSwitch, min, max, step, default, ...
ROW = re.compile(
    r'\{\s*Control::\w+,\s*"(\w+)",\s*"[^"]*",\s*(true|false),\s*([-\d.]+)f,\s*([-\d.]+)f,\s*([-\d.]+)f,'
)

# JUCE's MemoryBlock::toBase64Encoding alphabet: "<size>." and then the bytes
# as one little-endian bit stream, six bits a character.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

# Where the LV2 presets begin in a bundle's manifest.ttl, so that adding them
# again replaces them.
MANIFEST_MARK = "# VI-1 factory presets (tools/presets/make_presets.py)"


def fail(message):
    sys.exit(f"make_presets: {message}")


def read_controls(path):
    controls = []
    for match in ROW.finditer(Path(path).read_text(encoding="utf-8")):
        ident, switch, low, high, step = match.groups()
        controls.append((ident, switch == "true", float(low), float(high), float(step)))
    if len(controls) != 10:
        fail(f"expected the ten controls in {path}, found {len(controls)}")
    return controls


def read_presets(path, controls):
    presets = json.loads(Path(path).read_text(encoding="utf-8"))["presets"]
    if not 8 <= len(presets) <= 12:
        fail(f"{len(presets)} presets; the factory set has 8 to 12")
    names = set()
    for preset in presets:
        name, description, values = preset["name"], preset["description"], preset["values"]
        if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9 '\-]*", name) or len(name) > 32:
            fail(f'preset name "{name}": letters, digits, spaces, \' and - only (a file name on every system)')
        if name.lower() in names:
            fail(f'two presets named "{name}"')
        names.add(name.lower())
        if not description or "\n" in description or '"' in description or "\\" in description:
            fail(f'"{name}": the description is one line without quotes or backslashes')
        ids = [c[0] for c in controls]
        if sorted(values) != sorted(ids):
            fail(f'"{name}" must set exactly the controls {", ".join(ids)}')
        for ident, switch, low, high, step in controls:
            value = values[ident]
            if not isinstance(value, (int, float)) or isinstance(value, bool):
                fail(f'"{name}": {ident} is not a number')
            if not low <= value <= high or abs(value / step - round(value / step)) > 1e-6:
                fail(f'"{name}": {ident} = {value} is not a value of {low} ... {high} in steps of {step}')
            if ident == "isLearning" and value != 0:
                fail(f'"{name}": a preset never switches learning on')
    return presets


def state_block(preset, controls):
    # What the processor's getStateInformation writes for these values and
    # no learned profile: copyXmlToBinary of the parameter tree, single line.
    params = "".join(f'<PARAM id="{c[0]}" value="{float(preset["values"][c[0]])!r}"/>' for c in controls)
    xml = ('<?xml version="1.0" encoding="UTF-8"?> <Parameters>' + params + "</Parameters>").encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(xml) + 1) + xml + b"\0"


def juce_base64(data):
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(count))


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def vstpreset(class_id, component_state):
    # The VST3 preset file: header ('VST3', version 1, the component's class
    # ID as 32 ASCII hex digits, the offset of the chunk list), the chunks,
    # and the list naming them. The component state is the processor's state
    # block; the controller keeps no state of its own, so its chunk is empty
    # (as the SDK's PresetFile::savePreset writes it for this plug-in).
    header_size = 4 + 4 + 32 + 8
    comp_offset = header_size
    cont_offset = comp_offset + len(component_state)
    list_offset = cont_offset
    data = b"VST3" + struct.pack("<i", 1) + class_id.encode("ascii") + struct.pack("<q", list_offset)
    data += component_state
    data += b"List" + struct.pack("<i", 2)
    data += b"Comp" + struct.pack("<qq", comp_offset, len(component_state))
    data += b"Cont" + struct.pack("<qq", cont_offset, 0)
    return data


def write_if_changed(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(content, str):
        content = content.encode("utf-8")
    if not path.exists() or path.read_bytes() != content:
        path.write_bytes(content)


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_header(path, presets, controls):
    rows = []
    for p in presets:
        values = ", ".join(f'{{ "{c[0]}", {float(p["values"][c[0]])!r}f }}' for c in controls)
        rows.append(f"    {{ {cpp_string(p['name'])},\n      {cpp_string(p['description'])},\n      {{ {{ {values} }} }} }},")
    write_if_changed(
        path,
        "// Generated by tools/presets/make_presets.py from plugin/FactoryPresets.json: do not edit.\n"
        "#pragma once\n\n#include <array>\n#include <cstddef>\n\nnamespace vi1::factory\n{\n"
        "struct PresetValue\n{\n    const char* id;\n    float value;\n};\n\n"
        "struct Preset\n{\n    const char* name;\n    const char* description;\n"
        f"    std::array<PresetValue, {len(controls)}> values;  // every control, in the table's order\n}};\n\n"
        "inline constexpr Preset presets[] = {\n" + "\n".join(rows) + "\n};\n\n"
        "inline constexpr std::size_t presetCount = std::size (presets);\n}  // namespace vi1::factory\n",
    )


def write_lv2(out, presets, controls, uri):
    prefixes = (
        "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
        "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
    )
    # The plug-in's one state property, described so that validators know it.
    state_property = (
        f"<{uri}:StateString>\n"
        "\ta rdf:Property ;\n"
        "\trdfs:label \"VI-1 state\" ;\n"
        "\trdfs:comment \"The plug-in's saved state block: the ten controls and any learned profile.\" ;\n"
        "\trdfs:range atom:String .\n\n"
    )
    ttl, manifest = [prefixes, state_property], [MANIFEST_MARK + "\n"]
    for p in presets:
        preset_uri = f"<{uri}:preset:{slug(p['name'])}>"
        ttl.append(
            f"{preset_uri}\n"
            "\ta pset:Preset ;\n"
            f"\tlv2:appliesTo <{uri}> ;\n"
            f"\trdfs:label \"{p['name']}\" ;\n"
            f"\trdfs:comment \"{p['description']}\" ;\n"
            # Every control's port, so that a host shows the preset's values
            # at once; and the plug-in's one state property: its state block,
            # as its own state save writes it.
            "\tlv2:port "
            + " ,\n\t\t".join(
                f"[ lv2:symbol \"{c[0]}\" ; pset:value {float(p['values'][c[0]])!r} ]" for c in controls
            )
            + " ;\n"
            f"\tstate:state [\n\t\t<{uri}:StateString> \"{juce_base64(state_block(p, controls))}\"\n\t] .\n\n"
        )
        manifest.append(
            f"{preset_uri}\n\ta pset:Preset ;\n\tlv2:appliesTo <{uri}> ;\n\trdfs:seeAlso <presets.ttl> .\n\n"
        )
    write_if_changed(out / "lv2" / "presets.ttl", "".join(ttl))
    write_if_changed(out / "lv2" / "manifest-presets.ttl", "".join(manifest))


def merge_manifest(out, bundle):
    # The framework writes the bundle's manifest.ttl when it builds the
    # plug-in; the presets go after what it wrote (its prefixes included).
    manifest = Path(bundle) / "manifest.ttl"
    text = manifest.read_text(encoding="utf-8").split(MANIFEST_MARK)[0].rstrip("\n") + "\n\n"
    text += (out / "lv2" / "manifest-presets.ttl").read_text(encoding="utf-8")
    write_if_changed(manifest, text)
    write_if_changed(Path(bundle) / "presets.ttl", (out / "lv2" / "presets.ttl").read_bytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--presets", required=True)
    parser.add_argument("--controls", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--lv2-uri", required=True)
    parser.add_argument("--vst3-class-id", required=True)
    parser.add_argument("--merge-manifest", metavar="BUNDLE")
    args = parser.parse_args()

    if not re.fullmatch(r"[0-9A-F]{32}", args.vst3_class_id):
        fail("--vst3-class-id takes 32 upper-case hex digits")
    controls = read_controls(args.controls)
    presets = read_presets(args.presets, controls)
    out = Path(args.out)

    write_header(out / "FactoryPresets.h", presets, controls)
    write_lv2(out, presets, controls, args.lv2_uri)
    vst3 = out / "vst3"
    for p in presets:
        write_if_changed(vst3 / f"{p['name']}.vstpreset", vstpreset(args.vst3_class_id, state_block(p, controls)))
    wanted = {f"{p['name']}.vstpreset" for p in presets}
    for old in vst3.glob("*.vstpreset"):
        if old.name not in wanted:
            old.unlink()  # a renamed or removed preset
    if args.merge_manifest:
        merge_manifest(out, args.merge_manifest)


if __name__ == "__main__":
    main()
