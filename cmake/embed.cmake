# Builds folders of files into a program.
#
#   vimbrel_embed_files(<target>
#                       ROOT <dir> [PREFIX <folder/>]
#                       [ROOT <dir> [PREFIX <folder/>]]...
#                       [FUNCTION <name>])
#
# Every file under each root (recursively; files and folders whose name begins with "."
# are left out) is embedded under its path relative to the root, with "/" separators and
# the root's prefix in front ("vendor/" + "lib/x.js"). At build time a C++ source is
# generated that pulls the bytes in with the assembler's .incbin (cheap to compile even
# for megabytes) and defines
#
#   namespace vimbrel::embed {
#   std::span<const std::pair<std::string_view, std::string_view>> <name>();
#   }
#
# a table of {name, bytes} sorted by name (byte order). <name> defaults to
# <target>_files. Each file's bytes are followed by one NUL that its size leaves out.
#
# A changed, added or removed file rebuilds the target: the file list is a
# CONFIGURE_DEPENDS glob, the generator depends on every file, and the generated source
# carries the files' sizes and a digest of their contents, so the compiler (and a
# compiler cache) sees a new source whenever an embedded byte changed.
#
# Names that CMake cannot carry are refused while configuring: names with control
# characters, ";" or a backslash are skipped with a warning; a double quote in a name,
# and two roots giving the same name, are errors.
#
# This file also runs as the generator itself (cmake -P, see the bottom).

set(_VIMBREL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")
if(CMAKE_SCRIPT_MODE_FILE)
  # The generator must list files exactly as the configure step did (links to folders
  # are not followed); functions keep the policies in force where they are defined.
  cmake_policy(VERSION 3.25)
endif()

# The files to embed as a sorted list of "<name><SOH><absolute path>" (SOH, \x01, sorts
# below every character a name may hold, so the list sorts by name).
function(_vimbrel_embed_scan roots prefixes configure_depends out_var)
  string(ASCII 1 sep)
  set(glob_flags LIST_DIRECTORIES false)
  if(configure_depends)
    list(APPEND glob_flags CONFIGURE_DEPENDS)
  endif()
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 delete)
  set(control "[${first_control}-${last_control}${delete}]")
  set(entries "")
  list(LENGTH roots count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(GET roots ${i} root)
      list(GET prefixes ${i} prefix)
      string(REGEX REPLACE "^p:" "" prefix "${prefix}")
      if(NOT IS_DIRECTORY "${root}")
        message(FATAL_ERROR "vimbrel_embed_files: ${root} is not a folder")
      endif()
      file(GLOB_RECURSE rels ${glob_flags} RELATIVE "${root}" "${root}/*")
      foreach(rel IN LISTS rels)
        # CMake's own check of CONFIGURE_DEPENDS globs breaks on a quote in a name.
        string(FIND "${rel}" "\"" quote)
        if(NOT quote EQUAL -1)
          message(FATAL_ERROR "vimbrel_embed_files: ${root}/${rel}: a file name may not hold a double quote")
        endif()
        if(rel MATCHES "(^|/)\\.")
          continue()
        endif()
        set(path "${root}/${rel}")
        if(IS_DIRECTORY "${path}")
          continue()  # a link to a folder
        endif()
        # A ";" splits a name in CMake's lists and CMake reads "\\" as a folder
        # separator: the pieces name no file.
        if(rel MATCHES "${control}" OR NOT EXISTS "${path}")
          message(WARNING "vimbrel_embed_files: skipping ${path}: control characters, \";\" or \"\\\" in its name")
          continue()
        endif()
        list(APPEND entries "${prefix}${rel}${sep}${path}")
      endforeach()
    endforeach()
  endif()
  list(SORT entries)

  set(previous "")
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "${sep}" at)
    string(SUBSTRING "${entry}" 0 ${at} name)
    if(name STREQUAL previous)
      message(FATAL_ERROR "vimbrel_embed_files: two files are named ${name}")
    endif()
    set(previous "${name}")
  endforeach()
  set(${out_var} "${entries}" PARENT_SCOPE)
endfunction()

# `text` as the inside of a C++ string literal: printable ASCII stays, except the quote
# and the backslash; every other byte becomes a \x escape closed by "" so that a hex
# digit after it is not read as part of it.
function(_vimbrel_embed_cxx_literal text out_var)
  string(FIND "${text}" "\"" quote)
  string(FIND "${text}" "\\" backslash)
  if(quote EQUAL -1 AND backslash EQUAL -1 AND NOT text MATCHES "[^ -~]")
    set(${out_var} "${text}" PARENT_SCOPE)
    return()
  endif()
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" len)
  set(result "")
  set(i 0)
  while(i LESS len)
    string(SUBSTRING "${hex}" ${i} 2 byte)
    math(EXPR code "0x${byte}")
    if(code GREATER_EQUAL 32 AND code LESS 127 AND NOT code EQUAL 34 AND NOT code EQUAL 92)
      string(ASCII ${code} ch)
      string(APPEND result "${ch}")
    else()
      string(APPEND result "\\x${byte}\"\"")
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# The generator: writes the C++ source for the roots given in a parameter file.
function(_vimbrel_embed_generate)
  _vimbrel_embed_scan("${VIMBREL_EMBED_ROOTS}" "${VIMBREL_EMBED_PREFIXES}" FALSE entries)
  string(ASCII 1 sep)
  set(func "${VIMBREL_EMBED_FUNCTION}")
  set(asm "")
  set(decls "")
  set(table "")
  set(digests "")
  set(i 0)
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "${sep}" at)
    string(SUBSTRING "${entry}" 0 ${at} name)
    math(EXPR after "${at} + 1")
    string(SUBSTRING "${entry}" ${after} -1 path)
    file(SIZE "${path}" size)
    file(SHA256 "${path}" digest)
    string(APPEND digests "${name}:${size}:${digest}\n")

    set(sym "vimbrel_embed_${func}_${i}")
    # Two layers: the assembler's string syntax, then the C++ literal around it.
    string(REPLACE "\\" "\\\\" as_path "${path}")
    string(REPLACE "\"" "\\\"" as_path "${as_path}")
    _vimbrel_embed_cxx_literal("${as_path}" cxx_path)
    _vimbrel_embed_cxx_literal("${name}" cxx_name)
    string(LENGTH "${name}" name_size)
    string(APPEND asm
      "    \"\\t.balign 16\\n\"\n"
      "    \"\\t.globl ${sym}\\n\"\n"
      "    \"\\t.hidden ${sym}\\n\"\n"
      "    \"\\t.type ${sym}, %object\\n\"\n"
      "    \"${sym}:\\n\"\n"
      "    \"\\t.incbin \\\"${cxx_path}\\\"\\n\"\n"
      "    \"\\t.size ${sym}, . - ${sym}\\n\"\n"
      "    \"\\t.byte 0\\n\"\n")
    string(APPEND decls "[[gnu::visibility(\"hidden\")]] extern const char ${sym}[];\n")
    string(APPEND table "    Entry{std::string_view(\"${cxx_name}\", ${name_size}), std::string_view(${sym}, ${size})},  // sha256 ${digest}\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(SHA256 all "${digests}")

  set(src "// Generated by cmake/embed.cmake while building; edits are overwritten.\n")
  string(APPEND src
    "#include <array>\n#include <span>\n#include <string_view>\n#include <utility>\n\n")
  if(i GREATER 0)
    string(APPEND src
      "asm(\n"
      "    \"\\t.pushsection .rodata.vimbrel_embed,\\\"a\\\",%progbits\\n\"\n"
      "${asm}"
      "    \"\\t.popsection\\n\");\n\n"
      "extern \"C\" {\n${decls}}\n\n")
  endif()
  string(APPEND src
    "namespace vimbrel::embed {\n"
    "namespace {\n"
    "using Entry = std::pair<std::string_view, std::string_view>;\n"
    "// Changes with every embedded byte: a compiler cache keys on the source text, and the\n"
    "// bytes that .incbin reads are not part of it.\n"
    "[[maybe_unused]] constexpr std::string_view kContentDigest = \"${all}\";\n"
    "constexpr std::array<Entry, ${i}> kFiles = {\n"
    "${table}"
    "};\n"
    "}  // namespace\n\n"
    "std::span<const Entry> ${func}() { return kFiles; }\n"
    "}  // namespace vimbrel::embed\n")

  set(old "")
  if(EXISTS "${VIMBREL_EMBED_OUTPUT}")
    file(READ "${VIMBREL_EMBED_OUTPUT}" old)
  endif()
  if(NOT old STREQUAL src)
    file(WRITE "${VIMBREL_EMBED_OUTPUT}" "${src}")
  else()
    # Unchanged text, but the build ran us because an input is newer: touch the output
    # so that the next build does not run us again.
    file(TOUCH "${VIMBREL_EMBED_OUTPUT}")
  endif()
endfunction()

function(vimbrel_embed_files target)
  set(roots "")
  set(prefixes "")
  set(func "")
  set(expect "")
  foreach(arg IN LISTS ARGN)
    if(expect STREQUAL "root")
      get_filename_component(root "${arg}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND roots "${root}")
      list(APPEND prefixes "p:")
      set(expect "")
    elseif(expect STREQUAL "prefix")
      if(NOT arg MATCHES "^([A-Za-z0-9_@+-][A-Za-z0-9_.@+-]*/)*$")
        message(FATAL_ERROR "vimbrel_embed_files: PREFIX must be a folder path ending in /, not ${arg}")
      endif()
      list(POP_BACK prefixes)
      list(APPEND prefixes "p:${arg}")
      set(expect "")
    elseif(expect STREQUAL "function")
      set(func "${arg}")
      set(expect "")
    elseif(arg STREQUAL "ROOT")
      set(expect "root")
    elseif(arg STREQUAL "PREFIX")
      if(NOT roots)
        message(FATAL_ERROR "vimbrel_embed_files: PREFIX before any ROOT")
      endif()
      set(expect "prefix")
    elseif(arg STREQUAL "FUNCTION")
      set(expect "function")
    else()
      message(FATAL_ERROR "vimbrel_embed_files: unexpected argument ${arg}")
    endif()
  endforeach()
  if(expect)
    message(FATAL_ERROR "vimbrel_embed_files: a value is missing after the last keyword")
  endif()
  if(NOT roots)
    message(FATAL_ERROR "vimbrel_embed_files: no ROOT given")
  endif()
  if(NOT func)
    string(MAKE_C_IDENTIFIER "${target}_files" func)
  endif()
  if(NOT func MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "vimbrel_embed_files: FUNCTION must be an identifier, not ${func}")
  endif()
  foreach(root IN LISTS roots)
    if(root MATCHES "\\]==\\]")
      message(FATAL_ERROR "vimbrel_embed_files: unsupported folder name ${root}")
    endif()
  endforeach()

  _vimbrel_embed_scan("${roots}" "${prefixes}" TRUE entries)
  string(ASCII 1 sep)
  set(paths "")
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "${sep}" at)
    math(EXPR after "${at} + 1")
    string(SUBSTRING "${entry}" ${after} -1 path)
    list(APPEND paths "${path}")
  endforeach()
  list(LENGTH paths count)

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/embed")
  set(out "${dir}/${func}.cpp")
  set(params "${dir}/${func}.params.cmake")
  set(text "set(VIMBREL_EMBED_ROOTS [==[${roots}]==])\n")
  string(APPEND text "set(VIMBREL_EMBED_PREFIXES [==[${prefixes}]==])\n")
  string(APPEND text "set(VIMBREL_EMBED_FUNCTION [==[${func}]==])\n")
  string(APPEND text "set(VIMBREL_EMBED_OUTPUT [==[${out}]==])\n")
  # A removed file makes no input newer than the output; a change of this file does.
  string(SHA256 list_digest "${entries}")
  string(APPEND text "# files: ${count}, list ${list_digest}\n")
  set(old "")
  if(EXISTS "${params}")
    file(READ "${params}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${params}" "${text}")
  endif()

  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DVIMBREL_EMBED_PARAMS=${params}" -P "${_VIMBREL_EMBED_SCRIPT}"
    DEPENDS ${paths} "${params}" "${_VIMBREL_EMBED_SCRIPT}"
    COMMENT "Embedding ${count} files into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  # .incbin inputs are invisible to the compiler's dependency scan.
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${paths}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED VIMBREL_EMBED_PARAMS)
  include("${VIMBREL_EMBED_PARAMS}")
  _vimbrel_embed_generate()
endif()
