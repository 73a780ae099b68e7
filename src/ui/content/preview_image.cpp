/*
 * Loads remote pictures and turns them into pixmaps for widgets and item delegates. A request runs
 * on its own worker, which waits for a shared permit, fetches, converts to PNG and stores the
 * reply in a slot it shares with the returned future; a queued call then hands the reply over on
 * the UI thread. Two users sit on top: a label that loads one picture, and a cache that serves
 * delegates. Slots, permits and test options have mutexes, while the cache has none and belongs to
 * the UI thread.
 */
#include "ui/content/preview_image.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/cancel_flag.h"
#include "game/image_http/fetcher.h"
#include "game/image_http/preview.h"
#include "platform/thread.h"
#include "ui/content/svg_preview.h"
#include "ui/model/view_workers.h"
#include "ui/theme.h"

namespace vantor::ui::content {

namespace ih = game::image_http;

namespace {

// A permit wait looks at the run's stop flag this often, so quitting never waits on it.
constexpr auto kPermitPoll = std::chrono::milliseconds(100);
// Counts loading and failed entries too, not only finished pictures.
constexpr size_t kCachedPictures = 256;

std::mutex& options_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<game::download::HttpTestOptions>& options_slot() {
  static std::optional<game::download::HttpTestOptions> options;
  return options;
}
game::download::HttpTestOptions test_options() {
  std::lock_guard lock(options_mutex());
  return options_slot().value_or(game::download::HttpTestOptions{});
}

// The process-wide permits of image work: four requests fetch or decode at a time, the
// others wait.
class ImagePermits {
 public:
  // A success must be paired with one give(). The flag is read only while no permit is free, so a
  // stopped run can still get one; the fetch and the conversion receive the same flag.
  Status take(const CancelFlag& stop) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    while (free_ == 0) {
      if (stop.is_cancelled()) {
        --waiting_;
        return fail("Operation cancelled");
      }
      // Only give() signals, so the timeout is what makes a raised flag noticed. After a wake
      // another thread may hold the permit already, hence the loop.
      freed_.wait_for(lock, kPermitPoll);
    }
    --waiting_;
    --free_;
    return {};
  }
  void give() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }
  size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  size_t free_ = kImagePermits;
  size_t waiting_ = 0;
};

ImagePermits& permits() {
  static ImagePermits permits;
  return permits;
}

// The run's stop reaches every step: the wait for a permit, the fetch and the decode or draw,
// so quitting never waits for a picture.
Result<std::string> decode_with(std::string_view url, const SharedCancelFlag& stop) {
  if (!ih::is_allowed_image_url(url)) return fail(std::string(kImageUrlRefused));
  VANTOR_TRY_VOID(permits().take(*stop));
  // Declared after the permit is taken, so a failed wait gives nothing back, while a failed fetch,
  // a failed conversion or an exception still returns it.
  struct Release {
    ~Release() { permits().give(); }
  } release;
  VANTOR_TRY(std::string bytes, ih::fetch_preview_bytes(url, test_options(), stop));
  return preview_png_from_bytes(bytes, stop.get());
}

}  // namespace

// The meeting point of worker and receiver, which may arrive in either order. Both sides lead to
// deliver(), and only the call that finds reply and receiver together acts. `answered` stays true
// after the reply is taken, so later answers are dropped.
struct ImageFuture::Slot {
  std::mutex mutex;
  std::optional<Result<std::string>> reply;
  bool answered = false;
  bool waiting = false;
  QPointer<QObject> context;
  std::function<void(Result<std::string>)> done;

  // UI thread: hands the reply over once both it and its receiver are there.
  static void deliver(const std::shared_ptr<Slot>& slot) {
    std::function<void(Result<std::string>)> done;
    std::optional<Result<std::string>> reply;
    QPointer<QObject> context;
    {
      std::lock_guard lock(slot->mutex);
      if (!slot->reply || !slot->waiting) return;
      slot->waiting = false;
      reply = std::move(slot->reply);
      slot->reply.reset();
      done = std::move(slot->done);
      context = slot->context;
    }
    // Called without the lock, so the callback can use the same future again without deadlock. The
    // context is tested here, on the UI thread.
    if (context && done) done(std::move(*reply));
  }

  // Any thread.
  static void answer(const std::shared_ptr<Slot>& slot, Result<std::string> value) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->answered) return;
      slot->answered = true;
      slot->reply = std::move(value);
    }
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [slot] { deliver(slot); }, Qt::QueuedConnection);
  }
};

ImageFuture::ImageFuture(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

void ImageFuture::then(QObject* context, std::function<void(Result<std::string>)> done) const {
  {
    std::lock_guard lock(slot_->mutex);
    slot_->context = context;
    slot_->done = std::move(done);
    slot_->waiting = true;
  }
  // The reply may be there already, for example for a refused address, and `done` then runs before
  // this returns. The queued deliver() later finds nothing to do.
  Slot::deliver(slot_);
}

PreviewImageClient& PreviewImageClient::instance() {
  static PreviewImageClient client;
  return client;
}

ImageFuture PreviewImageClient::send_image_request(ImageRequest request) {
  auto slot = std::make_shared<ImageFuture::Slot>();
  if (request.method != "GET" || !ih::is_allowed_image_url(request.url)) {
    ImageFuture::Slot::answer(slot, fail(std::string(kImageUrlRefused)));
    return ImageFuture(slot);
  }
  auto stop = std::make_shared<CancelFlag>();
  try {
    spawn_view_worker(stop, [slot, stop, url = std::move(request.url)] {
      platform::set_current_thread_name(kImageThread);
      // Whatever ends this body, the request is answered.
      struct Answered {
        // After a normal answer this second one is ignored; it counts only when the body ended
        // without answering.
        std::shared_ptr<ImageFuture::Slot> slot;
        ~Answered() { ImageFuture::Slot::answer(slot, fail("Image worker disconnected")); }
      } last{slot};
      try {
        ImageFuture::Slot::answer(slot, decode_with(url, stop));
      } catch (...) {
        ImageFuture::Slot::answer(slot, fail("Image worker stopped unexpectedly"));
      }
    });
  } catch (const std::system_error& failure) {
    ImageFuture::Slot::answer(slot,
                              fail(std::string("Could not start image worker: ") + failure.what()));
  }
  return ImageFuture(slot);
}

Result<std::string> decode_preview_image(std::string_view url) {
  return decode_with(url, make_cancel_flag());
}

Result<std::string> preview_png_from_bytes(std::string_view bytes, const CancelFlag* stop) {
  // Bytes without a recognised raster format are tried as SVG, so the result for unknown data
  // comes from there.
  if (auto format = ih::sniff_image_format(bytes))
    return ih::raster_preview_png(bytes, *format, stop);
  return svg_preview_png(bytes, {stop});
}

void set_preview_image_test_options(std::optional<game::download::HttpTestOptions> options) {
  std::lock_guard lock(options_mutex());
  options_slot() = std::move(options);
}

size_t image_requests_waiting() { return permits().waiting(); }

// --- Elements ------------------------------------------------------------------------------

namespace {

// Keeps the proportions, so one side may be shorter: 200x100 fitted into 64x64 becomes 64x32.
QPixmap fitted(const QImage& image, QSize size) {
  return QPixmap::fromImage(image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

class RemoteImage final : public QLabel {
 public:
  RemoteImage(QWidget* parent, const char* id, const std::optional<std::string>& url, QSize size,
              ImageFallback fallback)
      : QLabel(parent), size_(size), fallback_(fallback) {
    if (id) setObjectName(id);
    setFixedSize(size);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
    if (!url || !ih::is_allowed_image_url(*url)) {
      show_fallback();
      return;
    }
    setProperty("image-state", "loading");
    // Shows the icon while "image-state" stays "loading"; the other fallback leaves the label
    // empty until the reply.
    if (fallback_ == ImageFallback::Placeholder) show_fallback_picture();
    PreviewImageClient::instance()
        .send_image_request({"GET", *url})
        .then(this, [this](Result<std::string> png) {
          QImage image;
          if (!png || !image.loadFromData(reinterpret_cast<const uchar*>(png->data()),
                                          static_cast<int>(png->size()), "PNG")) {
            show_fallback();
            return;
          }
          setText({});
          setPixmap(fitted(image, size_));
          setProperty("image-state", "ready");
        });
  }

 private:
  void show_fallback_picture() {
    // Two thirds of the shorter side: a 48x30 label gets a 20 pixel icon.
    const int side = std::min(size_.width(), size_.height()) * 2 / 3;
    setPixmap(launcher_icon("image", kMutedText).pixmap(side, side));
  }
  void show_fallback() {
    setProperty("image-state", "failed");
    if (fallback_ == ImageFallback::Placeholder) {
      show_fallback_picture();
    } else {
      setPixmap({});
      setText("Image unavailable");
    }
  }
  QSize size_;
  ImageFallback fallback_;
};

struct CachedPicture {
  std::string key;
  enum class State { Loading, Ready, Failed } state = State::Loading;
  QPixmap pixmap;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting;
};

// The list runs from most to least recently asked, and the index points into it; list iterators
// stay valid when entries move or others are erased.
class PictureCache {
 public:
  // The pointer leads into the cache entry and dies with it, so draw from it at once rather than
  // keep it.
  const QPixmap* get(const std::string& url, int side, QObject* context,
                     std::function<void()> changed) {
    // Side 64 gives "64 " plus the address, so one picture at two sizes is two entries and two
    // requests.
    const std::string key = std::to_string(side) + " " + url;
    if (auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      CachedPicture& entry = *it->second;
      if (entry.state == CachedPicture::State::Ready) return &entry.pixmap;
      // A failed entry returns null without a new request and without keeping `changed`, until it
      // is evicted.
      if (entry.state == CachedPicture::State::Loading && changed)
        entry.waiting.emplace_back(context, std::move(changed));
      return nullptr;
    }
    order_.push_front(CachedPicture{key, CachedPicture::State::Loading, {}, {}});
    index_[key] = order_.begin();
    if (changed) order_.front().waiting.emplace_back(context, std::move(changed));
    trim();
    if (!ih::is_allowed_image_url(url)) {
      // `changed` runs inside this call, before get() returns.
      finish(key, std::nullopt, side);
      return nullptr;
    }
    PreviewImageClient::instance()
        .send_image_request({"GET", url})
        .then(QCoreApplication::instance(), [this, key, side](Result<std::string> png) {
          std::optional<std::string> bytes;
          if (png) bytes = std::move(*png);
          finish(key, bytes, side);
        });
    return nullptr;
  }

 private:
  void finish(const std::string& key, const std::optional<std::string>& png, int side) {
    auto it = index_.find(key);
    // The entry may have been evicted during the load, and the picture is then dropped.
    if (it == index_.end()) return;
    CachedPicture& entry = *it->second;
    QImage image;
    if (png && image.loadFromData(reinterpret_cast<const uchar*>(png->data()),
                                  static_cast<int>(png->size()), "PNG")) {
      entry.pixmap = fitted(image, QSize(side, side));
      entry.state = CachedPicture::State::Ready;
    } else {
      entry.state = CachedPicture::State::Failed;
    }
    // Moved out first because a callback may call get(), which can evict this entry while the loop
    // runs.
    auto waiting = std::move(entry.waiting);
    for (auto& [context, changed] : waiting)
      if (context) changed();
  }
  void trim() {
    while (order_.size() > kCachedPictures) {
      // The key lives in the list node, so the index goes first.
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }
  std::list<CachedPicture> order_;
  std::unordered_map<std::string, std::list<CachedPicture>::iterator> index_;
};

}  // namespace

QWidget* project_image(QWidget* parent, const char* id, const std::optional<std::string>& url,
                       QSize size, ImageFallback fallback) {
  return new RemoteImage(parent, id, url, size, fallback);
}

const QPixmap* cached_preview(const std::string& url, int side, QObject* context,
                              std::function<void()> changed) {
  static PictureCache cache;
  return cache.get(url, side, context, std::move(changed));
}

}  // namespace vantor::ui::content
