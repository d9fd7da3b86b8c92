# The call module (libmivora-webrtc.so) takes the types of src/Calls from the program that loads
# it. Such a program exports exactly the symbols the module asks for, read from the module's
# undefined symbols after it is built, instead of every symbol it has: the dynamic linker then
# reads a table of a few dozen symbols at every start, not of thousands.
#   mivora_exports_for_call_module(mivora)
function(mivora_exports_for_call_module target)
  set(list ${CMAKE_BINARY_DIR}/call-module-exports.list)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WriteExportList.cmake)
  if(NOT TARGET mivora_call_module_exports)
    if(NOT CMAKE_NM)
      message(FATAL_ERROR "nm is needed to list what the call module takes from the program")
    endif()
    add_custom_command(OUTPUT ${list}
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:mivora_webrtc_module> -DOUTPUT=${list}
        -P ${script}
      DEPENDS mivora_webrtc_module ${script}
      COMMENT "Listing what the call module takes from the program"
      VERBATIM)
    add_custom_target(mivora_call_module_exports DEPENDS ${list})
  endif()
  add_dependencies(${target} mivora_call_module_exports)
  target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${list}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
endfunction()
