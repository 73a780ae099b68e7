# The Lumwing mix-in texts of resources/lumwing are carried in the program byte for byte. The
# skin host is the maker's companion setting (VANTOR_NORVALE_SKIN_HOST); committed empty, no
# Lumwing texture address is allowed.
set(VANTOR_LUMWING_SKIN_HOST "${VANTOR_NORVALE_SKIN_HOST}")

set(_mixin_dir ${CMAKE_SOURCE_DIR}/resources/lumwing)
set(_mixin_out ${CMAKE_BINARY_DIR}/generated/lumwing)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_mixin_dir}/textures.rs)
configure_file(${_mixin_dir}/textures.rs ${_mixin_out}/textures.rs @ONLY)

set(_mixin_cpp ${CMAKE_BINARY_DIR}/generated/lumwing_mixin_texts.cpp)
set(_mixin_entries
  mixin_manifest_text=${_mixin_dir}/norvale-mixin.toml
  mixin_textures_text=${_mixin_out}/textures.rs
  mixin_unpack_text=${_mixin_dir}/unpack.rs
  mixin_own_text=${_mixin_dir}/own.rs
  mixin_services_text=${_mixin_dir}/services.rs
  mixin_download_text=${_mixin_dir}/download.rs
  mixin_cache_text=${_mixin_dir}/cache.rs
  mixin_lookup_text=${_mixin_dir}/lookup.rs
  mixin_relay_text=${_mixin_dir}/relay.rs
  mixin_relay_resolve_text=${_mixin_dir}/relay_resolve.rs)
set(_mixin_files)
foreach(_entry IN LISTS _mixin_entries)
  string(REGEX REPLACE "^[^=]*=" "" _file ${_entry})
  list(APPEND _mixin_files ${_file})
endforeach()
add_custom_command(OUTPUT ${_mixin_cpp}
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.py ${_mixin_cpp}
    game/norvale_lumwing/mixin_texts.h vantor::game::norvale_lumwing ${_mixin_entries}
  DEPENDS ${_mixin_files} ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.py
  COMMENT "Embedding the Lumwing mix-in texts"
  VERBATIM)
target_sources(vantor_embedded PRIVATE ${_mixin_cpp})
