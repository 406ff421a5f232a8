# The libFuzzer targets: built by tests/fuzz/CMakeLists.txt in the fuzz tree,
# run from the main tree's CTest (tests/CMakeLists.txt).
set(VI1_FUZZ_TARGETS
    fuzz_state_restore
    fuzz_state_decode
    fuzz_wav_reader
    fuzz_state_file
    fuzz_service_answer
    fuzz_lv2_host)
