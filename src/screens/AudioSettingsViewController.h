// The audio settings screen, laid over the More page: the microphone and the speaker to
// use, saved in the preferences ("audioInputDevice", "audioOutputDevice"; the first entry,
// 系统默认, is the default device and saves an empty name) and used from the next call on;
// a level meter of the chosen microphone and a test tone on the chosen speaker; and the
// call delay ("playoutMode": 标准, the default, or 低延迟), also from the next call on.
//
// The device lists, the meter and the tone run on an AudioTester (its own thread); the
// screen polls it with a timer, so nothing here waits for the audio system. The meter
// runs while the screen is shown and no call holds the audio devices, and stops when the
// screen is left or hidden.
//
// Threads: the main thread only.
#pragma once

#include <QTimer>
#include <memory>

#include "OverlayScreen.h"

class AudioTester;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace Ui {
class AudioSettingsViewController;
}

class AudioSettingsViewController : public OverlayScreen {
    Q_OBJECT
  public:
    explicit AudioSettingsViewController(QWidget* parent = nullptr);
    ~AudioSettingsViewController() override;

    // Plays the test tone on the chosen speaker.
    void onTestTone();

    QPushButton* _btnBack() const;
    QComboBox* _comboInput() const;
    QComboBox* _comboOutput() const;
    QProgressBar* _progressLevel() const;
    QPushButton* _btnTestTone() const;
    QComboBox* _comboDelay() const;
    QLabel* _labHint() const;

    // Whether the device lists have been filled in; whether the meter runs.
    bool devicesListed() const { return m_listed; }
    bool meterRunning() const;
    // The tester behind the screen (tests).
    AudioTester& tester() const { return *m_tester; }

    // How often the screen reads the meter and the tone's state.
    static constexpr int kPollMs = 50;

  signals:
    // The lists have been filled in from the devices found.
    void devicesReady();

  protected:
    void leave() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void poll();
    void fillLists();
    void onInputChosen(int index);
    void onOutputChosen(int index);
    void onDelayChosen(int index);
    void startMeter();
    void showHint();

    std::unique_ptr<Ui::AudioSettingsViewController> ui;
    std::unique_ptr<AudioTester> m_tester;
    QTimer m_poll;
    bool m_listed = false;
    bool m_filling = false;
    bool m_metering = false;
    int m_shownLevel = 0;
};
