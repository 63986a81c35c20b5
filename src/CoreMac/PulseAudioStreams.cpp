#include "PulseAudioStreams.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "AudioDeviceQueue.h"
#include "Log.h"

namespace {

// Holds the connection's lock for a scope (control thread).
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* m_loop;
};

// A deadline on the event thread that wakes a control thread waiting on the loop.
struct Deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    auto* d = static_cast<Deadline*>(user);
    d->passed = true;
    pa_threaded_mainloop_signal(d->loop, 0);
}

// With the lock held: waits until `settled()` holds or `timeoutMs` passed. The state
// callbacks signal the loop on every change.
template <class Settled>
void waitSettled(pa_threaded_mainloop* loop, pa_context* context, int timeoutMs, Settled settled) {
    Deadline deadline{loop};
    pa_time_event* timer =
        pa_context_rttime_new(context, pa_rtclock_now() + pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC,
                              &deadlinePassed, &deadline);
    while (!settled() && !deadline.passed) pa_threaded_mainloop_wait(loop);
    if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
}

int errorStatus(pa_context* context) {
    const int e = pa_context_errno(context);
    return -(e > 0 ? e : PA_ERR_UNKNOWN);
}

// What the playback and the capture stream share: the stream, its connection, its format,
// one buffer of samples for the event thread, its state.
class PulseStream {
  public:
    PulseStream(std::shared_ptr<PulseConnection> connection, const AudioStreamFormat& format)
        : m_connection(std::move(connection)),
          m_format(format),
          m_buffer(std::size_t(format.framesPerBuffer)),
          m_bytes(format.framesPerBuffer * int(sizeof(int16_t))) {}
    virtual ~PulseStream() { close(); }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

  protected:
    // With the lock held: makes the stream, corked, and waits until the server has set it
    // up. Returns 0 or a negative status.
    template <class Connect>
    int open(const char* name, int rate, Connect connectStream) {
        pa_context* context = m_connection->context();
        const pa_sample_spec spec{PA_SAMPLE_S16NE, std::uint32_t(rate), 1};
        const bool event = m_format.role == AudioStreamRole::Event;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, event ? "event" : "phone");
        // The stream's name is its media.name, shown in the sound settings.
        m_stream =
            pa_stream_new_with_proplist(context, event ? "key tones" : name, &spec, nullptr, props);
        pa_proplist_free(props);
        if (!m_stream) return errorStatus(context);
        pa_stream_set_state_callback(m_stream, &PulseStream::stateChanged, this);
        if (connectStream(m_stream) < 0) return errorStatus(context);
        waitSettled(m_connection->loop(), context, 5000,
                    [this] { return pa_stream_get_state(m_stream) != PA_STREAM_CREATING; });
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            const int status = errorStatus(context);
            return status != -PA_ERR_UNKNOWN ? status : -PA_ERR_TIMEOUT;
        }
        return 0;
    }

    // With the lock held.
    int uncork() {
        if (!m_stream || m_failed.load()) return -PA_ERR_BADSTATE;
        if (pa_operation* op = pa_stream_cork(m_stream, 0, nullptr, nullptr))
            pa_operation_unref(op);
        return 0;
    }

    // Disconnects the stream; once the lock is released no callback of it runs again.
    void close() {
        if (!m_stream) return;
        LoopLock lock(m_connection->loop());
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_started = false;
    }

    bool streamFailed() const { return m_started && (m_failed.load() || !m_connection->alive()); }

    static void stateChanged(pa_stream* stream, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) s->m_failed.store(true);
        pa_threaded_mainloop_signal(s->m_connection->loop(), 0);
    }

    std::shared_ptr<PulseConnection> m_connection;
    pa_stream* m_stream = nullptr;
    const AudioStreamFormat m_format;
    std::vector<int16_t> m_buffer;  // event thread
    const int m_bytes;              // one buffer
    bool m_started = false;         // under the lock
    std::atomic<bool> m_failed{false};
};

class PulseOutputStream : public AudioOutputStream, PulseStream {
  public:
    PulseOutputStream(std::shared_ptr<PulseConnection> connection, const AudioStreamFormat& format,
                      AudioOutputHandler handler, void* user)
        : PulseStream(std::move(connection), format), m_queue(format, handler, user) {}
    ~PulseOutputStream() override { stop(); }

    int open() {
        LoopLock lock(m_connection->loop());
        return PulseStream::open("call playback", m_format.sampleRate, [this](pa_stream* s) {
            pa_stream_set_write_callback(s, &PulseOutputStream::writable, this);
            // The buffers in flight are the server's target fill; it asks for one buffer
            // at a time.
            pa_buffer_attr attr{};
            attr.maxlength = std::uint32_t(-1);
            attr.tlength = std::uint32_t(m_bytes * m_format.bufferCount);
            attr.prebuf = std::uint32_t(-1);
            attr.minreq = std::uint32_t(m_bytes);
            attr.fragsize = std::uint32_t(-1);
            const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
            return pa_stream_connect_playback(s, nullptr, &attr, flags, nullptr, nullptr);
        });
    }
    int enqueue(const int16_t* samples) override {
        if (m_queued) return -PA_ERR_BADSTATE;
        return m_queue.enqueue(samples) ? 0 : -PA_ERR_TOOLARGE;
    }
    int setVolume(float volume) override {
        m_volume.store(volume);
        return 0;
    }
    int start() override {
        LoopLock lock(m_connection->loop());
        if (m_started) return 0;
        m_queued = true;
        if (const int status = uncork()) return status;
        m_started = true;
        // The server asked for its first buffers while the stream was corked; they are
        // written from the event thread, like every later request.
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_connection->loop());
        m_firstFill = api->defer_new(api, &PulseOutputStream::firstFill, this);
        return 0;
    }
    void stop() override {
        {
            // A first fill not yet run must not run on a stream that is gone.
            LoopLock lock(m_connection->loop());
            if (m_firstFill) {
                pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_connection->loop());
                api->defer_free(m_firstFill);
                m_firstFill = nullptr;
            }
        }
        close();
    }
    bool failed() const override { return m_queued && streamFailed(); }
    bool setPaused(bool paused) override {
        LoopLock lock(m_connection->loop());
        if (!m_started || !m_stream || m_failed.load()) return false;
        if (paused == m_paused) return true;
        m_paused = paused;
        // What the server holds is dropped while the stream is corked: on resume it asks
        // for a whole new fill at once, so the first sound heard is the handler's next.
        if (paused) cork(true);
        if (pa_operation* op = pa_stream_flush(m_stream, nullptr, nullptr)) pa_operation_unref(op);
        if (!paused) cork(false);
        return true;
    }

  private:
    void cork(bool corked) {
        if (pa_operation* op = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(op);
    }

    // Event thread, lock held: plays whole buffers while the server has room for them.
    void fill(std::size_t room) {
        if (!m_started) return;
        const float volume = m_volume.load(std::memory_order_relaxed);
        for (; room >= std::size_t(m_bytes); room -= std::size_t(m_bytes)) {
            m_queue.cycle(m_buffer.data());
            applyVolume(m_buffer.data(), int(m_buffer.size()), volume);
            if (pa_stream_write(m_stream, m_buffer.data(), std::size_t(m_bytes), nullptr, 0,
                                PA_SEEK_RELATIVE) < 0)
                break;
        }
    }
    static void writable(pa_stream*, std::size_t room, void* self) {
        static_cast<PulseOutputStream*>(self)->fill(room);
    }
    static void firstFill(pa_mainloop_api* api, pa_defer_event* event, void* self) {
        api->defer_free(event);
        auto* s = static_cast<PulseOutputStream*>(self);
        s->m_firstFill = nullptr;
        if (s->m_stream) s->fill(pa_stream_writable_size(s->m_stream));
    }

    AudioDeviceQueue m_queue;
    std::atomic<float> m_volume{1.0f};
    bool m_queued = false;                  // control thread: priming is over
    bool m_paused = false;                  // under the lock
    pa_defer_event* m_firstFill = nullptr;  // under the lock
};

class PulseInputStream : public AudioInputStream, PulseStream {
  public:
    PulseInputStream(std::shared_ptr<PulseConnection> connection, const AudioStreamFormat& format,
                     AudioInputHandler handler, void* user)
        : PulseStream(std::move(connection), format), m_handler(handler), m_user(user) {}
    ~PulseInputStream() override { close(); }

    int open() {
        LoopLock lock(m_connection->loop());
        return PulseStream::open("call capture", m_format.sampleRate, [this](pa_stream* s) {
            pa_stream_set_read_callback(s, &PulseInputStream::readable, this);
            // Delivered in fragments of one buffer.
            pa_buffer_attr attr{};
            attr.maxlength = std::uint32_t(-1);
            attr.tlength = std::uint32_t(-1);
            attr.prebuf = std::uint32_t(-1);
            attr.minreq = std::uint32_t(-1);
            attr.fragsize = std::uint32_t(m_bytes);
            const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
            return pa_stream_connect_record(s, nullptr, &attr, flags);
        });
    }
    int setVolume(float volume) override {
        m_volume.store(volume);
        return 0;
    }
    int start() override {
        LoopLock lock(m_connection->loop());
        if (m_started) return 0;
        m_filled = 0;
        if (const int status = uncork()) return status;
        m_started = true;
        m_running = true;
        return 0;
    }
    void stop() override { close(); }
    bool failed() const override { return m_running && streamFailed(); }

  private:
    // Event thread, lock held: collects what the server delivers into whole buffers.
    void read() {
        const void* data = nullptr;
        std::size_t n = 0;
        while (pa_stream_peek(m_stream, &data, &n) == 0 && n > 0) {
            if (m_started) take(static_cast<const std::uint8_t*>(data), n);
            pa_stream_drop(m_stream);
        }
    }
    // `bytes` null: a gap in the capture, heard as silence.
    void take(const std::uint8_t* bytes, std::size_t n) {
        auto* buffer = reinterpret_cast<std::uint8_t*>(m_buffer.data());
        const std::size_t whole = m_buffer.size() * sizeof(int16_t);
        while (n > 0) {
            const std::size_t part = std::min(n, whole - m_filled);
            if (bytes) {
                std::memcpy(buffer + m_filled, bytes, part);
                bytes += part;
            } else {
                std::memset(buffer + m_filled, 0, part);
            }
            m_filled += part;
            n -= part;
            if (m_filled == whole) {
                m_filled = 0;
                applyVolume(m_buffer.data(), int(m_buffer.size()),
                            m_volume.load(std::memory_order_relaxed));
                m_handler(m_user, m_buffer.data(), int(m_buffer.size()));
            }
        }
    }
    static void readable(pa_stream*, std::size_t, void* self) {
        static_cast<PulseInputStream*>(self)->read();
    }

    AudioInputHandler m_handler;
    void* m_user;
    std::size_t m_filled = 0;  // event thread (reset by start with the lock held)
    std::atomic<float> m_volume{1.0f};
    bool m_running = false;  // control thread: start() succeeded
};

}  // namespace

std::shared_ptr<PulseConnection> PulseConnection::connect(int timeoutMs) {
    std::shared_ptr<PulseConnection> c(new PulseConnection);
    c->m_loop = pa_threaded_mainloop_new();
    if (!c->m_loop) return nullptr;
    pa_threaded_mainloop_set_name(c->m_loop, "np-pulse");
    pa_proplist* props = pa_proplist_new();
    // Every stream's sink input or source output carries these too.
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "netphone");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "netphone");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "netphone");
    c->m_context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->m_loop), "netphone", props);
    pa_proplist_free(props);
    if (!c->m_context) return nullptr;
    pa_context_set_state_callback(c->m_context, &PulseConnection::stateChanged, c.get());
    if (pa_context_connect(c->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return nullptr;
    if (pa_threaded_mainloop_start(c->m_loop) < 0) return nullptr;
    c->m_running = true;
    LoopLock lock(c->m_loop);
    waitSettled(c->m_loop, c->m_context, timeoutMs, [&c] {
        const pa_context_state_t s = pa_context_get_state(c->m_context);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (pa_context_get_state(c->m_context) != PA_CONTEXT_READY) return nullptr;
    return c;
}

PulseConnection::~PulseConnection() {
    if (m_context) {
        if (m_running) pa_threaded_mainloop_lock(m_loop);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        if (m_running) pa_threaded_mainloop_unlock(m_loop);
    }
    if (m_loop) {
        if (m_running) pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
}

void PulseConnection::stateChanged(pa_context* context, void* self) {
    auto* c = static_cast<PulseConnection*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) c->m_lost.store(true);
    pa_threaded_mainloop_signal(c->m_loop, 0);
}

std::unique_ptr<AudioOutputStream> PulseConnection::newOutput(const AudioStreamFormat& format,
                                                              AudioOutputHandler handler,
                                                              void* user, int& status) {
    auto stream = std::make_unique<PulseOutputStream>(shared_from_this(), format, handler, user);
    status = stream->open();
    if (status != 0) {
        diagLogf("sound server playback: %s", pa_strerror(-status));
        return nullptr;
    }
    return stream;
}

std::unique_ptr<AudioInputStream> PulseConnection::newInput(const AudioStreamFormat& format,
                                                            AudioInputHandler handler, void* user,
                                                            int& status) {
    auto stream = std::make_unique<PulseInputStream>(shared_from_this(), format, handler, user);
    status = stream->open();
    if (status != 0) {
        diagLogf("sound server capture: %s", pa_strerror(-status));
        return nullptr;
    }
    return stream;
}
