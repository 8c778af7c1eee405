# Build-time embedding of pages and data into the program.
#
# orvane_page_table(NAME <id> DIR <folder>)
#   Library orvane_pages_<id>: every file under <folder>, Brotli-compressed,
#   as the page table `orvane::pages::<id>()` (header "pages/<id>.hpp"), keys
#   "/" + the file's path in the folder. A missing folder gives an empty table.
#
# orvane_embed_file(OUTPUT <cpp> SOURCE <file> SYMBOL <name> [ICON <w> <h>])
#   A .cpp that defines `std::string_view orvane::shell::<name>()` with the
#   file's bytes (or, with ICON, `orvane::shell::Icon orvane::shell::<name>()`).

find_program(ORVANE_BROTLI brotli REQUIRED)
set(_orvane_embed_dir "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "Folder of the embedding scripts")

function(orvane_page_table)
  cmake_parse_arguments(P "" "NAME;DIR" "" ${ARGN})
  set(_out "${PROJECT_BINARY_DIR}/generated/pages")
  file(MAKE_DIRECTORY "${_out}")
  # Globbed even while the folder is missing, so that creating it later
  # reconfigures the build.
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${P_DIR}/*")
  list(SORT _files)
  string(REPLACE ";" "|" _files_arg "${_files}")
  add_custom_command(
    OUTPUT "${_out}/${P_NAME}.cpp" "${_out}/${P_NAME}.hpp"
    COMMAND "${CMAKE_COMMAND}" "-DNAME=${P_NAME}" "-DDIR=${P_DIR}" "-DFILES=${_files_arg}"
            "-DOUT=${_out}" "-DBROTLI=${ORVANE_BROTLI}" -P "${_orvane_embed_dir}/gen_page_table.cmake"
    DEPENDS ${_files} "${_orvane_embed_dir}/gen_page_table.cmake"
    COMMENT "Page table ${P_NAME} from ${P_DIR}"
    VERBATIM)
  add_library(orvane_pages_${P_NAME} STATIC "${_out}/${P_NAME}.cpp")
  target_include_directories(orvane_pages_${P_NAME} PUBLIC "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(orvane_pages_${P_NAME} PUBLIC orvane_shell)
endfunction()

function(orvane_embed_file)
  cmake_parse_arguments(E "" "OUTPUT;SOURCE;SYMBOL" "ICON" ${ARGN})
  add_custom_command(
    OUTPUT "${E_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${E_SOURCE}" "-DOUTPUT=${E_OUTPUT}" "-DSYMBOL=${E_SYMBOL}"
            "-DICON=${E_ICON}" -P "${_orvane_embed_dir}/gen_embed.cmake"
    DEPENDS "${E_SOURCE}" "${_orvane_embed_dir}/gen_embed.cmake"
    COMMENT "Embedding ${E_SOURCE}"
    VERBATIM)
endfunction()
