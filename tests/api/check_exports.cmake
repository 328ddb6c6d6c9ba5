# Fails unless the dynamic symbol table of LIBRARY defines exactly names of
# the public interface: tavix_*_8 functions declared in HEADER, and
# DllGetVersion. Lists the declared functions not defined (yet) for
# information.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

file(READ ${HEADER} header)
string(REGEX MATCHALL "TAVIX_EXPORT[^;]*[ *](tavix_[a-z0-9_]*_8|DllGetVersion)\\(" decls "${header}")
set(declared)
foreach(d ${decls})
  string(REGEX REPLACE ".*[ *]([A-Za-z0-9_]+)\\($" "\\1" name "${d}")
  list(APPEND declared ${name})
endforeach()
list(LENGTH declared n_declared)
if(n_declared LESS 50)
  message(FATAL_ERROR "read only ${n_declared} declarations from ${HEADER}")
endif()

string(REPLACE "\n" ";" lines "${symbols}")
set(exported)
set(bad)
foreach(line ${lines})
  # "<address> <type> <name>[@version]"
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)")
    continue()
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  # Absolute symbols (A) are linker-defined version nodes, not code.
  if(type STREQUAL "A")
    continue()
  endif()
  list(FIND declared ${name} i)
  if(i LESS 0)
    list(APPEND bad "${type} ${name}")
  else()
    list(APPEND exported ${name})
  endif()
endforeach()

if(bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "exported but not part of the public interface:\n  ${bad}")
endif()
list(FIND exported DllGetVersion i)
if(i LESS 0)
  message(FATAL_ERROR "DllGetVersion is not exported")
endif()

set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
list(LENGTH exported n_exported)
list(LENGTH missing n_missing)
message(STATUS "${n_exported} of ${n_declared} declared functions exported; not yet defined: ${n_missing}")
