// Before the X11 headers, whose macros (None, Bool...) would break it.
#include <gtest/gtest.h>

// The X11 declarations that JUCE keeps to its own files: its dynamically loaded
// Xlib functions, through which the handlers are set here as JUCE sets its own.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/DisplayLossHandler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace
{

std::string calls;
int fromJuce (::Display*)
{
    calls += "juce;";
    return 0;
}

XIOErrorHandler currentHandler()
{
    auto* x11 = juce::X11Symbols::getInstance();
    const auto handler = x11->xSetIOErrorHandler (nullptr);
    x11->xSetIOErrorHandler (handler);
    return handler;
}

// No X server is needed: the handler Xlib would call is called here directly.
class DisplayLossHandlerTest : public ::testing::Test
{
protected:
    DisplayLossHandlerTest()
    {
        // As JUCE's window system does when it starts.
        symbolsLoaded = juce::X11Symbols::getInstance()->loadAllSymbols();
        calls.clear();
        before = juce::X11Symbols::getInstance()->xSetIOErrorHandler (fromJuce); // what JUCE installs first
    }

    ~DisplayLossHandlerTest() override { juce::X11Symbols::getInstance()->xSetIOErrorHandler (before); }

    void SetUp() override { ASSERT_TRUE (symbolsLoaded) << "Xlib could not be loaded"; }

    bool symbolsLoaded = false;
    XIOErrorHandler before = nullptr;
};

TEST_F (DisplayLossHandlerTest, StoresFirstThenCallsJucesHandlerAndPutsItBack)
{
    {
        lyrelle::DisplayLossHandler handler ([] { calls += "store;"; });
        const auto installed = currentHandler();
        ASSERT_NE (installed, &fromJuce);

        installed (nullptr);
        EXPECT_EQ (calls, "store;juce;");

        // Xlib may report the loss again on the way out: the store is not repeated.
        installed (nullptr);
        EXPECT_EQ (calls, "store;juce;juce;");
    }

    EXPECT_EQ (currentHandler(), &fromJuce);
}

TEST_F (DisplayLossHandlerTest, AHandlerInstalledAfterItStaysWhenItGoes)
{
    const auto later = +[] (::Display*) { return 0; };

    {
        lyrelle::DisplayLossHandler handler ([] {});
        juce::X11Symbols::getInstance()->xSetIOErrorHandler (later);
    }

    EXPECT_EQ (currentHandler(), later);
}

} // namespace
