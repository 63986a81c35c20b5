// What the screens need of the application shell, declared here so that the screens never
// include the shell (which sits above them and creates them): the page selection of the
// main tab view, the alert presenter and the key-tone player. The shell installs the
// implementations at start (src/shell: CustomTabView, CustomAlertSheet, SoundPlayMixer);
// the screens reach them as `theCustomTabView->setSelectItem(0)`,
// `CustomAlertView::sharedInstance()->showAlertView(text)` and
// `SoundPlay::sharedInstance()->playSoundKeytone(tag)`.
//
// Threads: the main thread only (the GUI thread), except `sharedInstance`, which may be
// called from any thread and hands out the one instance under the class lock.
#pragma once

#include <QString>
#include <cstdint>

// The main tab view as the screens see it.
class TabSelection {
  public:
    virtual ~TabSelection() = default;
    // Shows the page at the index (0 is the Dial page) whichever page was shown before.
    virtual void setSelectItem(int32_t index) = 0;
};

// The one-button message presenter.
class CustomAlertView {
  public:
    virtual ~CustomAlertView() = default;
    // The one presenter: the installed one, or, when none has been installed (a screen
    // shown without the shell), a stand-in that writes the text to the diagnostic log.
    static CustomAlertView* sharedInstance();
    // Shows the message with the one button "确定" and returns at once.
    virtual void showAlertView(const QString& message) = 0;
    // The same for a message that tells of a failure (an input refused, a request that
    // failed): shown with the error icon. A presenter without one shows it as any other.
    virtual void showErrorAlert(const QString& message) { showAlertView(message); }

  protected:
    CustomAlertView() = default;
    // Makes `instance` the one presenter; false (and nothing changes) once one exists.
    static bool install(CustomAlertView* instance);
};

// The key-tone player.
class SoundPlay {
  public:
    virtual ~SoundPlay() = default;
    // The one player: the installed one, or a silent stand-in when none is installed.
    static SoundPlay* sharedInstance();
    // Starts the tone of the key tag (1 to 12) and returns at once; a missing tone is
    // skipped without a word.
    virtual void playSoundKeytone(int32_t tag) = 0;

  protected:
    SoundPlay() = default;
    // Makes `instance` the one player; false (and nothing changes) once one exists.
    static bool install(SoundPlay* instance);
};

// The process-wide references to the shell's services. Each is set once and never
// cleared.
extern TabSelection* theCustomTabView;
extern CustomAlertView* theCustomAlertView;
extern SoundPlay* g_ptrSoundPlay;
