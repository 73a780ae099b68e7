#pragma once

// The instance archive's view of an instance's content records, served by the managed index,
// the identity cache and the content listing.

#include <memory>

#include "game/instance_archive/content_store.h"

namespace vantor::game::content {

std::shared_ptr<instance_archive::InstanceContentStore> make_instance_content_store();

// The two copies of the kind list the kinds in the same order.
modpack::ContentKind modpack_kind_of(ContentKind kind);

}  // namespace vantor::game::content
