#include "ShellServices.h"

#include <mutex>

#include "Log.h"
#include "ScreenReferences.h"

TabSelection* theCustomTabView = nullptr;
CustomAlertView* theCustomAlertView = nullptr;
SoundPlay* g_ptrSoundPlay = nullptr;

DialViewController* theDialViewController = nullptr;
CallLogViewController* theCallLogViewController = nullptr;
MoreViewController* theMoreViewController = nullptr;
KeypadViewController* theKeypadViewController = nullptr;
CallingViewController* theCallingViewController = nullptr;

namespace {

std::mutex g_alertLock;
std::mutex g_soundLock;

class LoggedAlert final : public CustomAlertView {
  public:
    void showAlertView(const QString& message) override {
        diagLogf("alert: %s", message.toUtf8().constData());
    }
};

class SilentSoundPlay final : public SoundPlay {
  public:
    void playSoundKeytone(int32_t) override {}
};

}  // namespace

CustomAlertView* CustomAlertView::sharedInstance() {
    std::lock_guard lock(g_alertLock);
    if (!theCustomAlertView) {
        static LoggedAlert standIn;
        return &standIn;
    }
    return theCustomAlertView;
}

bool CustomAlertView::install(CustomAlertView* instance) {
    std::lock_guard lock(g_alertLock);
    if (theCustomAlertView || !instance) return false;
    theCustomAlertView = instance;
    return true;
}

SoundPlay* SoundPlay::sharedInstance() {
    std::lock_guard lock(g_soundLock);
    if (!g_ptrSoundPlay) {
        static SilentSoundPlay standIn;
        return &standIn;
    }
    return g_ptrSoundPlay;
}

bool SoundPlay::install(SoundPlay* instance) {
    std::lock_guard lock(g_soundLock);
    // The first instance wins. Only the pointer is kept, so the instance must outlive its users.
    if (g_ptrSoundPlay || !instance) return false;
    g_ptrSoundPlay = instance;
    return true;
}
