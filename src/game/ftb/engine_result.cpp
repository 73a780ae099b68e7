/*
 * Turns the engine's JSON text into its structs through the shared record reader, guided by the
 * JsonRecord field tables declared beside those structs.
 */
#include "game/ftb/engine_result.h"

namespace vantor::game::ftb {

Result<EngineResult> deserialize_engine_result(std::string_view json) {
  return records::read_json_document<EngineResult>(json);
}

Result<EngineFile> deserialize_engine_file(std::string_view json) {
  return records::read_json_document<EngineFile>(json);
}

Result<Target> deserialize_engine_target(std::string_view json) {
  return records::read_json_document<Target>(json);
}

}  // namespace vantor::game::ftb
