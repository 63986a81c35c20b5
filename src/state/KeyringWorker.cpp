#include "KeyringWorker.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "SecretLibrary.h"

namespace {

// One call on its way through the worker. Shared by the caller and the worker, so either
// may be the last to let go of it.
struct Call {
    explicit Call(const SecretLibrary* l) : library(l) {}
    const SecretLibrary* library;
    KeyringWorker::Body body;
    GCancellable* cancellable = library->cancellable_new();
    // Guarded by Worker::mutex.
    bool finished = false;
    bool abandoned = false;  // the caller has given up waiting
    KeyringWorker::Result result;

    ~Call() { library->object_unref(cancellable); }
};

class Worker {
  public:
    // Made on first use and never destroyed: the detached thread keeps using it until the
    // process ends.
    static Worker* instance() {
        static Worker* worker = new Worker();
        return worker;
    }

    KeyringWorker::Outcome run(std::chrono::milliseconds timeout, KeyringWorker::Body body,
                               KeyringWorker::Result* result) {
        std::string missing;
        const SecretLibrary* library = SecretLibrary::get(&missing);
        if (!library) {
            result->ok = false;
            result->error = missing;
            return KeyringWorker::Outcome::Failed;
        }
        auto call = std::make_shared<Call>(library);
        call->body = std::move(body);
        std::unique_lock lock(m_mutex);
        if (!m_running) {
            result->ok = false;
            result->error = m_startError;
            return KeyringWorker::Outcome::Failed;
        }
        m_queue.push_back(call);
        m_wake.notify_one();
        if (!m_done.wait_for(lock, timeout, [&] { return call->finished; })) {
            call->abandoned = true;
            lock.unlock();
            // GCancellable is made to be cancelled from another thread; its lock is
            // invisible to ThreadSanitizer (see tests/state/tsan-glib.supp).
            library->cancellable_cancel(call->cancellable);
            return KeyringWorker::Outcome::TimedOut;
        }
        *result = std::move(call->result);
        return result->ok ? KeyringWorker::Outcome::Ok : KeyringWorker::Outcome::Failed;
    }

  private:
    Worker() {
        try {
            std::thread([this] { loop(); }).detach();
            m_running = true;
        } catch (const std::system_error& e) {
            m_startError = std::string("cannot start the keyring thread: ") + e.what();
        }
    }

    void loop() {
        pthread_setname_np(pthread_self(), "np-keyring");
        for (;;) {
            std::shared_ptr<Call> call;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_queue.empty(); });
                call = std::move(m_queue.front());
                m_queue.pop_front();
                if (call->abandoned) continue;
            }
            KeyringWorker::Result result;
            call->body(call->cancellable, result);
            call->body = nullptr;  // drops what the body holds (a secret) here and now
            std::lock_guard lock(m_mutex);
            call->result = std::move(result);
            call->finished = true;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;  // work was queued
    std::condition_variable m_done;  // a call finished
    std::deque<std::shared_ptr<Call>> m_queue;
    bool m_running = false;
    std::string m_startError;
};

}  // namespace

KeyringWorker::Outcome KeyringWorker::run(std::chrono::milliseconds timeout, Body body,
                                          Result* result) {
    return Worker::instance()->run(timeout, std::move(body), result);
}
