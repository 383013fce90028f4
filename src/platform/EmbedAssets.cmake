# Included where a target carries page assets.
# dk_embed_assets(target function root): compiles every file under `root` into `target` as the asset bundle
# returned by `const dk::platform::AssetBundle& function()`.
set(DK_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake")
function(dk_embed_assets target function root)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE "${root}" "${root}/*")
  list(SORT files)
  set(absolute "")
  foreach(f IN LISTS files)
    list(APPEND absolute "${root}/${f}")
  endforeach()
  string(REPLACE ";" "|" joined "${files}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${function}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DROOT=${root}" "-DFUNCTION=${function}" "-DFILES=${joined}"
            -P "${DK_EMBED_SCRIPT}"
    DEPENDS ${absolute} "${DK_EMBED_SCRIPT}"
    COMMENT "Embedding the assets of ${root}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
