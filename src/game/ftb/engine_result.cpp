#include "game/ftb/engine_result.h"

namespace vantor::game::ftb {

Result<EngineResult> deserialize_engine_result(std::string_view json) {
  (void)json;
  return fail("JSON reading is not available yet");
}

}  // namespace vantor::game::ftb
