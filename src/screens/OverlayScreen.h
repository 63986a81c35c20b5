// A screen laid over another screen's view, filling it, until it leaves by removing its
// own view (goBack): registration and recovery over the login screen, the caller-ID
// display and About over the More page. While it is shown, Tab and Shift+Tab move only
// through its own controls (the covered screen's stay out of reach), Enter presses the
// focused button, and Escape leaves like its back button. The covered screen owns it as its child;
// leaving lets it go.
//
// Threads: the main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

// Moves the focus to the next (or previous) control inside `root` that takes Tab, going
// round at the end: Tab never leaves `root`. False when no control there takes it.
bool cycleFocusWithin(QWidget* root, bool next);

class OverlayScreen : public QWidget {
    Q_OBJECT
  public:
    // Fills the parent's view, shows the screen on top and gives it the focus.
    void showOver();
    // Removes the screen's view and lets the screen go (see leave()). The focus goes back
    // to the control that had it when the screen was shown (or the one named by
    // setReturnFocus), else to the first control of the screen underneath.
    void goBack();
    void setReturnFocus(QWidget* widget);

  protected:
    explicit OverlayScreen(QWidget* parent);
    // What goBack does once the view is off: by default the screen is let go.
    virtual void leave();
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    void restoreFocus();
    QPointer<QWidget> m_returnFocus;
};
