# One static library of JUCE modules, compiled once, with VST3 hosting on:
# the host tests, mirrowen-render and the benchmarks all link it, so none of
# them compiles JUCE again. The dsp module gives mirrowen-render its FFT.
add_library (mirrowen_juce_host STATIC EXCLUDE_FROM_ALL)

target_link_libraries (mirrowen_juce_host
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

target_compile_definitions (mirrowen_juce_host
    PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0)

mirrowen_use_system_image_libraries (mirrowen_juce_host)

# JUCE's FLAC reader shifts negative samples left, and the libFLAC encoder it
# carries offsets a null pointer by zero-sized partitions, both of which
# UBSan reports; they are the host side's codecs, not the plug-in, so the
# sanitized build lets them be.
if (MIRROWEN_SANITIZE MATCHES "undefined")
    target_compile_options (mirrowen_juce_host PRIVATE -fno-sanitize=shift-base,pointer-overflow)
endif()

# Re-export what the modules' own targets would have given a consumer.
target_compile_definitions (mirrowen_juce_host
    INTERFACE $<TARGET_PROPERTY:mirrowen_juce_host,COMPILE_DEFINITIONS>)
target_include_directories (mirrowen_juce_host
    INTERFACE $<TARGET_PROPERTY:mirrowen_juce_host,INCLUDE_DIRECTORIES>)
