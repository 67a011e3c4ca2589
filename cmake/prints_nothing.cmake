# The libraries below the run control say what they have to say into the
# run's output and print nothing: none of them may call a function of the C
# or C++ library that writes to a stream, nor name the standard streams.
# Formatting into a buffer (snprintf, vsnprintf) is no printing.
#   cmake -DNM=<nm> -DLIBRARIES=<a.a;b.a> -P prints_nothing.cmake
set(forbidden
    printf fprintf vprintf vfprintf dprintf vdprintf puts fputs putchar putc fputc _IO_putc fwrite perror
    fputs_unlocked fwrite_unlocked putc_unlocked putchar_unlocked fputc_unlocked
    __printf_chk __fprintf_chk __vprintf_chk __vfprintf_chk __dprintf_chk
    stdout stderr _ZSt4cout _ZSt4cerr _ZSt4clog _ZSt5wcout _ZSt5wcerr)
set(found "")
foreach(library ${LIBRARIES})
  if(NOT EXISTS ${library})
    message(FATAL_ERROR "no library ${library}")
  endif()
  execute_process(COMMAND ${NM} -u ${library} OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} -u ${library} failed")
  endif()
  string(REPLACE "\n" ";" lines "${undefined}")
  foreach(line ${lines})
    string(REGEX REPLACE "^.* U " "" symbol "${line}")
    string(REGEX REPLACE "@.*$" "" symbol "${symbol}")
    list(FIND forbidden "${symbol}" at)
    if(at GREATER -1)
      get_filename_component(name ${library} NAME)
      list(APPEND found "${name}: ${symbol}")
    endif()
  endforeach()
endforeach()
if(found)
  string(REPLACE ";" "\n  " shown "${found}")
  message(FATAL_ERROR "these libraries print:\n  ${shown}")
endif()
message(STATUS "no stream output in ${LIBRARIES}")
