#!/usr/bin/env python3
"""Writes the hand-made regression inputs in tests/fuzz/regressions/<target>/:
the smallest inputs that showed each fault the fuzz targets found. Every
fuzz run replays them first."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(here, "regressions", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def state_block(xml):
    """The framework's state layout: magic "VC2!", length, UTF-8 XML, zero byte."""
    text = xml.encode("utf-8")
    return struct.pack("<II", 0x21324356, len(text)) + text + b"\0"


def wav(data_chunk_size, payload):
    """A 16-bit mono 44.1 kHz PCM WAV whose data chunk claims data_chunk_size bytes."""
    fmt = struct.pack("<HHIIHH", 1, 1, 44100, 88200, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data_chunk_size) + payload
    return b"RIFF" + struct.pack("<I", len(body)) + body


# An element with children right after a text node: decoded fine, but the
# framework's single-line writer (copyXmlToBinary) then streams a null
# new-line string (strlen(nullptr): a crash without sanitizers).
mixed = state_block('<Parameters>t<PARAM><x/></PARAM></Parameters>')
write("fuzz_state_decode", "text-before-nested-element.state", mixed)

# A carriage return written as a reference in an element's text: decoded as
# CR, written back as it is by the framework, and read again as a line feed,
# so the state did not survive being written again.
write("fuzz_state_decode", "carriage-return-in-text.state", state_block('<Parameters>0.5&#13;1</Parameters>'))

# 46 bytes whose data chunk claims 2 GB: the reader used to allocate a buffer
# for all of it (4 GB of floats) before reading a single sample.
write("fuzz_wav_reader", "huge-data-chunk.wav", wav(0x7FFFFFFE, b"\x00\x00"))

# A repeated attribute (not well-formed XML, but the parser keeps both): the
# parameter tree binds "dry" through the first id and takes its value, and the
# save writes only the last id, so "dry" is lost on the next restore.
write("fuzz_state_restore", "repeated-id-attribute.state",
      state_block('<Parameters><PARAM id="dry" id="x" value="10"/></Parameters>'))


def extensible_wav(channels, channel_mask, payload):
    """A 16-bit WAVE_FORMAT_EXTENSIBLE (PCM sub-format) WAV header and data."""
    pcm_guid = struct.pack("<IHH", 1, 0, 0x10) + bytes([0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
    block_align = 2 * channels
    fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, 44100, 44100 * block_align, block_align, 16, 22, 16,
                      channel_mask) + pcm_guid
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(payload)) + payload
    return b"RIFF" + struct.pack("<I", len(body)) + body


# An extensible header with 1000 channels and no channel mask: the framework's
# WAV reader names the channels beyond the mask discreteChannel0, 1, ... and
# runs past the last value of its channel-type enumeration (undefined
# behaviour inside createReaderFor, before the tool's channel-count check).
write("fuzz_wav_reader", "extensible-1000-channels.wav", extensible_wav(1000, 0, b"\x00\x00"))

# A quote where an attribute name should start, then a processing
# instruction: the framework's XML parser never returns (found through the
# render tool's state-file check; setStateInformation reaches the same parser,
# so a project holding this block hangs the host).
hang = state_block('<a><b"<?x "?>"/>')
for target in ("fuzz_state_restore", "fuzz_state_decode", "fuzz_state_file"):
    write(target, "parser-never-returns.state", hang)

# Answers of the service and update state files nested deep enough to
# overflow the stack of the framework's recursive JSON parser (64 KiB of "["
# fit under the answer cap).
write("fuzz_service_answer", "nested-arrays.json", b"[" * 65536)
write("fuzz_service_answer", "nested-objects.json", b'{"a":' * 20000)


def lv2_host_input(option_kind, option_value, frames, state_kind, program, state,
                   position_keys=0, position_kind=0, position_value=0):
    """fuzz_lv2_host's layout: option kind and value, frames per block, state
    kind, program index, position keys, their type and value, state string."""
    return struct.pack("<BqHBiBBq", option_kind, option_value, frames, state_kind, program,
                       position_keys, position_kind, position_value) + state


OPTION_INT, OPTION_LONG = 1, 2
STATE_STRING, STATE_PROGRAM = 0, 1
# State strings whose size prefix no text can hold: the framework's decoder
# took "-1." for 2^64 - 1 bytes and threw std::bad_alloc through the host.
write("fuzz_lv2_host", "state-size-minus-one.lv2in", lv2_host_input(OPTION_INT, 512, 64, STATE_STRING, 0, b"-1.AAAA"))
write("fuzz_lv2_host", "state-size-3e9.lv2in", lv2_host_input(OPTION_INT, 512, 64, STATE_STRING, 0, b"3000000000.AAAA"))
# A maximum block length of -1 (a memset of minus one samples) and of 2^31 and
# 2^30 (gigabytes set before the first block).
write("fuzz_lv2_host", "block-length-minus-one.lv2in", lv2_host_input(OPTION_INT, -1, 64, 3, 0, b""))
write("fuzz_lv2_host", "block-length-2-31.lv2in", lv2_host_input(OPTION_LONG, 1 << 31, 64, 3, 0, b""))
write("fuzz_lv2_host", "block-length-2-30.lv2in", lv2_host_input(OPTION_INT, 1 << 30, 64, 3, 0, b""))
# A program index from a session: the plug-in has one program.
write("fuzz_lv2_host", "program-minus-one.lv2in", lv2_host_input(OPTION_INT, 512, 64, STATE_PROGRAM, -1, b""))
# Found by fuzz_lv2_host: a maximum block length given as a float or double
# that no integer holds (NaN, 1e300) was converted straight to an integer,
# which is undefined behaviour.
OPTION_FLOAT, OPTION_DOUBLE = 3, 4
write("fuzz_lv2_host", "block-length-float-nan.lv2in",
      lv2_host_input(OPTION_FLOAT, struct.unpack("<I", struct.pack("<f", float("nan")))[0], 64, 3, 0, b""))
write("fuzz_lv2_host", "block-length-double-1e300.lv2in",
      lv2_host_input(OPTION_DOUBLE, struct.unpack("<q", struct.pack("<d", 1e300))[0], 64, 3, 0, b""))
# Found by fuzz_lv2_host: a time:Position object without every key (as most
# hosts send it) made the framework add to the missing key's null atom
# pointer; and a key no integer or float holds (1e300, NaN) was converted
# straight to one.
POSITION_FRAME_ONLY, POSITION_EVERY_KEY, POSITION_DOUBLE, POSITION_FLOAT = 0x01, 0x7F, 3, 2
write("fuzz_lv2_host", "position-frame-only.lv2in",
      lv2_host_input(OPTION_INT, 512, 64, 3, 0, b"", POSITION_FRAME_ONLY, 1, 96000))
write("fuzz_lv2_host", "position-double-1e300.lv2in",
      lv2_host_input(OPTION_INT, 512, 64, 3, 0, b"", POSITION_EVERY_KEY, POSITION_DOUBLE,
                     struct.unpack("<q", struct.pack("<d", 1e300))[0]))
write("fuzz_lv2_host", "position-float-nan.lv2in",
      lv2_host_input(OPTION_INT, 512, 64, 3, 0, b"", POSITION_EVERY_KEY, POSITION_FLOAT,
                     struct.unpack("<I", struct.pack("<f", float("nan")))[0]))
