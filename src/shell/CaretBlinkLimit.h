// The text caret blinks only while the user is at it: after a spell without keyboard or
// mouse input it stops blinking and stays shown, as desktop toolkits do, so that an idle
// window does not wake twice a second to redraw it; the next key, click, wheel turn or
// focus change restores the blinking.
//
// Threads: the main thread (an application-wide event filter).
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

class CaretBlinkLimit final : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kBlinkFor{10000};

    // Watches the application's input from now on.
    explicit CaretBlinkLimit(std::chrono::milliseconds blinkFor = kBlinkFor,
                             QObject* parent = nullptr);
    ~CaretBlinkLimit() override;

    // Whether the caret blinks now.
    bool blinking() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void stopBlinking();

    int m_flashTime;  // the platform's blink period, restored on input
    QTimer m_idle;
};
