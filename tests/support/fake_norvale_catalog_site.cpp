/*
 * Serves one replaceable JSON document over HTTPS and counts the reads of it. Requests may arrive
 * while a test swaps the document, so one mutex guards both the text and the count, and each read
 * is counted under the lock that copies the body.
 */
#include "support/fake_norvale_catalog_site.h"

namespace vantor::test {

FakeNorvaleCatalogSite::FakeNorvaleCatalogSite(std::string document)
    : document_(std::move(document)) {
  fake_.server().Get("/norvale-mods/index.json",
                     [this](const httplib::Request&, httplib::Response& res) {
                       std::lock_guard lock(mutex_);
                       ++index_requests_;
                       res.set_content(document_, "application/json");
                     });
}

void FakeNorvaleCatalogSite::serve(std::string document) {
  std::lock_guard lock(mutex_);
  document_ = std::move(document);
}

std::string FakeNorvaleCatalogSite::served() const {
  std::lock_guard lock(mutex_);
  return document_;
}

int FakeNorvaleCatalogSite::index_requests() const {
  std::lock_guard lock(mutex_);
  return index_requests_;
}

}  // namespace vantor::test
