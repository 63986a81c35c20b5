// The spinning progress indicator of the screens' requests: the spinner frames "%d.png"
// (1 to 24) turned every 50 ms while it animates. Hidden and still until started.
//
// Threads: the main thread only.
#pragma once

#include <QLabel>
#include <cstdint>

class QTimer;

class ProgressSpinner : public QLabel {
    Q_OBJECT
  public:
    explicit ProgressSpinner(QWidget* parent = nullptr);

    // Starts turning (a running spinner goes on from its frame); does not show it.
    void startAnimation();
    // Stops turning; does not hide it.
    void stopAnimation();
    bool isAnimating() const;
    int32_t frame() const { return m_frame; }

    static constexpr int kFrameMs = 50;
    static constexpr int32_t kFrames = 24;

  private:
    void nextFrame();

    QTimer* m_timer = nullptr;
    int32_t m_frame = 0;
};
