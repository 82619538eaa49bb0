# The state-block fuzzer: setStateInformation stands on the whole processor,
# so the processor, the preset sources and the JUCE modules under them are
# compiled again with the sanitizers into a library of its own. Included by
# tests/fuzz/CMakeLists.txt after LYRELLE_FUZZ_FLAGS, LYRELLE_FUZZ_SANITIZERS,
# LYRELLE_FUZZ_PRESET_SOURCES and the lyrelle_fuzzers target exist, and before
# fuzzers.txt is generated.

file(GLOB LYRELLE_FUZZ_PROCESSOR_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/processor/*.cpp")

add_library(lyrelle_fuzz_processor STATIC ${LYRELLE_FUZZ_PROCESSOR_SOURCES} ${LYRELLE_FUZZ_PRESET_SOURCES})
target_link_libraries(lyrelle_fuzz_processor
    PRIVATE juce::juce_audio_processors juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PUBLIC LyrelleData lyrelle_engine)
target_include_directories(lyrelle_fuzz_processor PUBLIC "${CMAKE_SOURCE_DIR}")
target_compile_definitions(lyrelle_fuzz_processor PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0)
target_compile_options(lyrelle_fuzz_processor PRIVATE ${LYRELLE_FUZZ_FLAGS})
target_include_directories(lyrelle_fuzz_processor INTERFACE
    $<TARGET_PROPERTY:lyrelle_fuzz_processor,INCLUDE_DIRECTORIES>)
target_compile_definitions(lyrelle_fuzz_processor INTERFACE
    $<TARGET_PROPERTY:lyrelle_fuzz_processor,COMPILE_DEFINITIONS>)

add_executable(StateFuzzer "${CMAKE_CURRENT_SOURCE_DIR}/StateFuzzer.cpp")
target_link_libraries(StateFuzzer PRIVATE lyrelle_fuzz_processor)
target_compile_options(StateFuzzer PRIVATE ${LYRELLE_FUZZ_FLAGS})
target_link_options(StateFuzzer PRIVATE -fsanitize=fuzzer,${LYRELLE_FUZZ_SANITIZERS})
add_dependencies(lyrelle_fuzzers StateFuzzer)

string(APPEND LYRELLE_FUZZ_MANIFEST
    "StateFuzzer $<TARGET_FILE:StateFuzzer> ${CMAKE_CURRENT_SOURCE_DIR}/corpus/state\n")
