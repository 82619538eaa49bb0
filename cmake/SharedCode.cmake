# The JUCE side of the instrument. juce_add_plugin makes the shared-code static
# library `VellamorSantoor` (JUCE modules + processor, presets, editor) and, on
# top of it, the standalone application and the VST3 plug-in bundle. Test programs link the same library
# through lyrelle_link_shared_code(), so the modules are compiled once.

file(GLOB LYRELLE_RESOURCE_FILES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/resources/*.json"
    "${CMAKE_SOURCE_DIR}/resources/*.jpg"
    "${CMAKE_SOURCE_DIR}/resources/*.ttf")

file(GLOB LYRELLE_SHARED_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/processor/*.cpp"
    "${CMAKE_SOURCE_DIR}/presets/*.cpp"
    "${CMAKE_SOURCE_DIR}/editor/*.cpp")

file(GLOB LYRELLE_APP_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/app/*.cpp")

# Named once here for the plug-in and for the bundle's Info.plist.
set(LYRELLE_PRODUCT_NAME "Vellamor Santoor")
set(LYRELLE_BUNDLE_ID "audio.vellamor.santoor")

juce_add_plugin(VellamorSantoor
    PRODUCT_NAME "${LYRELLE_PRODUCT_NAME}"
    COMPANY_NAME "Vellamor Audio"
    BUNDLE_ID "${LYRELLE_BUNDLE_ID}"
    PLUGIN_MANUFACTURER_CODE Vlmr
    PLUGIN_CODE VlSt
    VERSION "${PROJECT_VERSION}"
    FORMATS Standalone VST3
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)

if(LYRELLE_RESOURCE_FILES)
    juce_add_binary_data(LyrelleData NAMESPACE LyrelleData HEADER_NAME LyrelleData.h
        SOURCES ${LYRELLE_RESOURCE_FILES})
    set_target_properties(LyrelleData PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(VellamorSantoor PUBLIC LyrelleData)
endif()

target_sources(VellamorSantoor PRIVATE ${LYRELLE_SHARED_SOURCES})
target_include_directories(VellamorSantoor PUBLIC "${CMAKE_SOURCE_DIR}")

set(LYRELLE_JUCE_DEFINITIONS
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=$<BOOL:${LYRELLE_APP_SOURCES}>)

target_compile_definitions(VellamorSantoor PUBLIC ${LYRELLE_JUCE_DEFINITIONS})

target_link_libraries(VellamorSantoor
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_gui_basics
        juce::juce_gui_extra
        lyrelle_engine
    PUBLIC
        lyrelle_engine
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

if(LYRELLE_APP_SOURCES)
    target_sources(VellamorSantoor_Standalone PRIVATE ${LYRELLE_APP_SOURCES})
endif()

# A test program (or fuzzer, or benchmark) that uses JUCE: it links the shared
# code and sees the same headers and definitions, without compiling any module.
function(lyrelle_link_shared_code target)
    target_link_libraries(${target} PRIVATE VellamorSantoor)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:VellamorSantoor,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:VellamorSantoor,COMPILE_DEFINITIONS>)
endfunction()

# A plug-in shares the host's process with other plug-ins, perhaps with another
# version of this one: it exports its VST3 entry points and nothing else, so the
# engine's and the embedded data's symbols stay its own.
set(LYRELLE_VST3_LINK_OPTIONS -Wl,--no-undefined -Wl,--exclude-libs,ALL)
target_link_options(VellamorSantoor_VST3 PRIVATE ${LYRELLE_VST3_LINK_OPTIONS})

# JUCE 7.0.5 writes no Info.plist into a Linux VST3 bundle; the installed-copy
# search reads the version of another copy from there, as on the Mac.
set(LYRELLE_VST3_BUNDLE_DIR "$<TARGET_FILE_DIR:VellamorSantoor_VST3>/../..")
configure_file("${CMAKE_SOURCE_DIR}/cmake/VST3Info.plist.in" "${CMAKE_BINARY_DIR}/VST3Info.plist" @ONLY)
add_custom_command(TARGET VellamorSantoor_VST3 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_BINARY_DIR}/VST3Info.plist"
            "${LYRELLE_VST3_BUNDLE_DIR}/Contents/Info.plist"
    VERBATIM)
