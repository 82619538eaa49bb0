#include "app/SantoorStandaloneApp.h"

// The application factory that JUCE's main installs and runs.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new lyrelle::SantoorStandaloneApp(); }
