// The login screen's bulletin image, fetched once per start of the client: the first login
// screen asks the service for the image's address and downloads it; every later login
// screen (after 退出登录) is shown the same image. A fetch that failed, or whose address
// or image came back empty, is not made again: those screens keep the laid-out look.
//
// Threads: the main thread; the requests run in the background (Background.h).
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>

namespace BulletinImage {

// Hands the bulletin to `show` while `context` lives: at once when it is already here,
// when it arrives if the fetch is under way, never when the fetch failed. The first call
// of the run starts the fetch, with `download` turning the address into an image (on a
// request thread).
void show(QObject* context, std::function<void(const QImage&)> show,
          QImage (*download)(const QString& url));

// Whether the fetch of this run has been started.
bool fetchStarted();

}  // namespace BulletinImage
