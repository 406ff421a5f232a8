"""The preset writer refuses a description that would ship a preset a host
cannot load as written, and writes what hosts read for a good one
(python3 -m unittest test_make_presets, from tools/presets)."""

import copy
import json
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
SCRIPT = HERE / "make_presets.py"
CLASS_ID = "ABCDEF019182FAEB5772656E5A493031"


def run(description, out):
    presets = Path(out) / "presets.json"
    presets.write_text(json.dumps(description), encoding="utf-8")
    return subprocess.run(
        [sys.executable, str(SCRIPT), "--presets", str(presets), "--controls", str(SOURCE / "plugin/Controls.h"),
         "--out", str(out), "--lv2-uri", "https://example.invalid/vi-1", "--vst3-class-id", CLASS_ID],
        capture_output=True, text=True)


class MakePresets(unittest.TestCase):
    def setUp(self):
        self.good = json.loads((SOURCE / "plugin/FactoryPresets.json").read_text(encoding="utf-8"))

    def test_refuses_what_a_host_could_not_load_as_written(self):
        def first(change):
            description = copy.deepcopy(self.good)
            change(description["presets"][0], description)
            return description

        cases = {
            "unknown control": lambda p, d: p["values"].update(volume=50),
            "missing control": lambda p, d: p["values"].pop("contour"),
            "above the range": lambda p, d: p["values"].update(dry=100.5),
            "below the range": lambda p, d: p["values"].update(sub1=-1),
            "off the 0.1 step": lambda p, d: p["values"].update(gate=12.34),
            "not a number": lambda p, d: p["values"].update(tone1="50"),
            "learning on": lambda p, d: p["values"].update(isLearning=1),
            "a name no file can carry": lambda p, d: p.update(name="Dub/Sub"),
            "two of one name": lambda p, d: d["presets"][1].update(name=p["name"].upper()),
            "a quote in the description": lambda p, d: p.update(description='the "best" one'),
            "too few presets": lambda p, d: d.update(presets=d["presets"][:7]),
        }
        for what, change in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as out:
                result = run(first(change), out)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("make_presets:", result.stderr)
                self.assertFalse((Path(out) / "vst3").exists(), "nothing written")

    def test_writes_a_vstpreset_and_an_lv2_preset_for_each(self):
        with tempfile.TemporaryDirectory() as out:
            result = run(self.good, out)
            self.assertEqual(result.returncode, 0, result.stderr)
            names = [p["name"] for p in self.good["presets"]]
            for name in names:
                data = (Path(out) / "vst3" / f"{name}.vstpreset").read_bytes()
                self.assertEqual(data[:4], b"VST3")
                self.assertEqual(data[8:40], CLASS_ID.encode())
                (list_offset,) = struct.unpack("<q", data[40:48])
                self.assertEqual(data[list_offset:list_offset + 4], b"List")
                self.assertEqual(data[48:52], b"VC2!", "the component state is the plug-in's state block")
                self.assertNotIn(b"OCTAVER_PROFILE", data)
            ttl = (Path(out) / "lv2" / "presets.ttl").read_text(encoding="utf-8")
            self.assertEqual(ttl.count("a pset:Preset"), len(names))
            for name in names:
                self.assertIn(f'rdfs:label "{name}"', ttl)


if __name__ == "__main__":
    unittest.main()
