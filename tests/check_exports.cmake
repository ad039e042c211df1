# Checks the dynamic symbol table of libtarnova.so: the plain functions are exported unmangled, and no
# internal symbol (outside the libtarnova namespace and the tarnova_ prefix) leaks.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
foreach(required tarnova_error_to_string tarnova_get_error_string tarnova_steady_clock_now
        tarnova_steady_clock_elapsed_ms tarnova_log_set_debug_handler tarnova_log_set_warning_handler
        tarnova_log_set_error_handler)
  if(NOT symbols MATCHES " T ${required}\n")
    message(FATAL_ERROR "missing export: ${required}")
  endif()
endforeach()
execute_process(COMMAND nm -D --defined-only -C ${LIB} OUTPUT_VARIABLE demangled)
string(REPLACE "\n" ";" lines "${demangled}")
set(leaks)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  # AddressSanitizer adds an ODR indicator beside each exported global, named after its mangled symbol;
  # it is judged by the global it stands for.
  if(name MATCHES "^__odr_asan\\.(tarnova_|_ZN10libtarnova)")
    continue()
  endif()
  # Exported: the plain functions, our namespace, and what the compiler emits for exported classes
  # (vtables, typeinfo, template instances of the standard library and fmt used in public inline code).
  if(name MATCHES "^tarnova_" OR name MATCHES "libtarnova::" OR name MATCHES "^([a-z_]+( [a-z_]+)* )?(std|fmt|boost|__gnu_cxx)::"
     OR name MATCHES "^boost_asio_" OR name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$" OR name MATCHES "^(typeinfo|vtable|VTT|guard variable)")
    continue()
  endif()
  list(APPEND leaks "${name}")
endforeach()
if(leaks)
  list(JOIN leaks "\n  " text)
  message(FATAL_ERROR "internal symbols exported by ${LIB}:\n  ${text}")
endif()
message(STATUS "exports of ${LIB} are in order")
