// The fixture base of the tests that run the real main window (offscreen): the screen
// tests' base (ScreenTestSupport.h) with the window and the application delegate made and
// launched as the program makes them. Needs the shell library.
#pragma once

#include <QApplication>
#include <memory>

#include "AppDelegate.h"
#include "ScreenTestSupport.h"
#include "Theme.h"

class ShellFixture : public ScreenFixture {
  protected:
    // The client's style sheet applied, then the window and its delegate, launched; the
    // window is not shown yet.
    void launchShell() {
        Theme::apply(*qApp);
        m_window = std::make_unique<MainWindow>();
        m_delegate = std::make_unique<AppDelegate>(m_window.get());
        m_delegate->applicationDidFinishLaunching();
    }
    // The delegate and the window go first.
    void closeScreens() override {
        m_delegate.reset();
        m_window.reset();
        ScreenFixture::closeScreens();
    }

    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<AppDelegate> m_delegate;
};
