#pragma once

// Pictures named by web addresses in catalog data. Every picture a view shows comes through
// this client: it serves only GET requests for public HTTPS addresses, checks and converts on
// a thread of its own ("vantor-project-image", at most four fetching or decoding at once) and
// hands the view a PNG it made itself, never the bytes it fetched.

#include <QPixmap>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_flag.h"
#include "core/error_chain.h"
#include "game/download/http_client.h"

class QObject;
class QWidget;

namespace vantor::ui::content {

inline constexpr size_t kImagePermits = 4;
inline constexpr std::string_view kImageThread = "vantor-project-image";
inline constexpr std::string_view kImageUrlRefused = "Image requests require a public HTTPS URL";

struct ImageRequest {
  std::string method = "GET";
  std::string url;
};

// The one reply of a request, PNG bytes or the failure, handed over on the UI thread.
class ImageFuture {
 public:
  struct Slot;
  explicit ImageFuture(std::shared_ptr<Slot> slot);
  // `done` runs once on the UI thread when the reply is there, unless `context` has been
  // destroyed by then.
  void then(QObject* context, std::function<void(Result<std::string> png)> done) const;

 private:
  std::shared_ptr<Slot> slot_;
};

class PreviewImageClient {
 public:
  static PreviewImageClient& instance();
  // A method other than GET, or an address is_allowed_image_url refuses, fails with
  // kImageUrlRefused and starts no thread.
  ImageFuture send_image_request(ImageRequest request);
};

// Worker side, any thread: the check, the permit, the fetch and the conversion of one address.
Result<std::string> decode_preview_image(std::string_view url);
// The conversion alone, for bytes already at hand (the probe's files, the benchmark); a raised
// `stop` ends it.
Result<std::string> preview_png_from_bytes(std::string_view bytes,
                                           const CancelFlag* stop = nullptr);

// TEST ONLY (tests and vantor-probe): where image requests go. Nothing in the launcher sets it.
void set_preview_image_test_options(std::optional<game::download::HttpTestOptions> options);
// TEST ONLY: requests that wait for a permit right now.
size_t image_requests_waiting();

// What stands where a picture cannot be shown: the placeholder icon, or the text
// "Image unavailable".
enum class ImageFallback : uint8_t { Placeholder, Unavailable };

// A remote picture element of `size` with element id `id`: the fallback until the picture has
// arrived, and for good when it cannot be loaded. An address that is_allowed_image_url refuses
// is never requested. Its property "image-state" reads "loading", "ready" or "failed".
QWidget* project_image(QWidget* parent, const char* id, const std::optional<std::string>& url,
                       QSize size, ImageFallback fallback = ImageFallback::Placeholder);

// For item delegates: the picture of `url` fitted into `side` pixels, or null while it loads
// or after it failed. The first call starts the load; `changed` runs once on the UI thread
// when it ends, unless `context` is gone. The last 256 pictures asked for are kept.
const QPixmap* cached_preview(const std::string& url, int side, QObject* context,
                              std::function<void()> changed);

}  // namespace vantor::ui::content
