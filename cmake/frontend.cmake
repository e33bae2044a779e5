# Builds ui/ with Vite into ui/dist and turns the output into an embedded, Brotli-compressed asset
# table: generated/assets.S pulls each compressed file in with .incbin, generated/asset_index.cpp
# lists the entries.
add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::DEPS)

file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/src/* ${CMAKE_SOURCE_DIR}/ui/public/*)
set(UI_INPUTS ${UI_SOURCES} ${CMAKE_SOURCE_DIR}/ui/index.html ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  ${CMAKE_SOURCE_DIR}/ui/vite.config.ts)
set(UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
add_custom_command(OUTPUT ${UI_STAMP}
  COMMAND npm run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
  DEPENDS ${UI_INPUTS}
  COMMENT "Building the front end"
  VERBATIM)

set(GEN ${CMAKE_BINARY_DIR}/generated)
set(EMBEDDED_ASSET_SOURCES ${GEN}/assets.S ${GEN}/asset_index.cpp)
add_custom_command(OUTPUT ${EMBEDDED_ASSET_SOURCES}
  COMMAND embed_assets ${CMAKE_SOURCE_DIR}/ui/dist ${CMAKE_SOURCE_DIR}/icons/32x32.png ${GEN}
  DEPENDS embed_assets ${UI_STAMP} ${CMAKE_SOURCE_DIR}/icons/32x32.png
  COMMENT "Embedding the front end"
  VERBATIM)
set_source_files_properties(${GEN}/assets.S PROPERTIES OBJECT_DEPENDS "${UI_STAMP}")
