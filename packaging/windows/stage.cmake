# Lays out the files of the Windows setup and zip under STAGE, as they go onto a Windows machine, and writes
# FILES_NSH: the setup's macros that install and remove the OpenFX folder's files one by one, so the
# uninstaller removes exactly what the setup put there.
#   cmake -DAEX=<Dotwright.aex> -DOFX_BUNDLE=<Dotwright.ofx.bundle> -DLICENSE=<LICENSE.txt> -DREADME=<README.txt>
#         -DSTAGE=<folder> -DFILES_NSH=<file> -P stage.cmake
foreach(var AEX OFX_BUNDLE LICENSE README STAGE FILES_NSH)
  if(NOT ${var})
    message(FATAL_ERROR "stage.cmake: -D${var}=... is missing")
  endif()
endforeach()
foreach(input AEX OFX_BUNDLE LICENSE README)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "stage.cmake: ${input} \"${${input}}\" does not exist")
  endif()
endforeach()

# Effect module (After Effects, Premiere Pro): <Common Files of Adobe>\Plug-ins\7.0\MediaCore\Dotwright\.
# OpenFX: <Common Files>\OFX\Plugins\ takes the bundle and, in dotwright\ beside it, the module it loads.
file(REMOVE_RECURSE "${STAGE}")
file(COPY "${AEX}" DESTINATION "${STAGE}/MediaCore/Dotwright")
file(COPY "${OFX_BUNDLE}" DESTINATION "${STAGE}/OFX/Plugins")
file(COPY "${AEX}" DESTINATION "${STAGE}/OFX/Plugins/dotwright")
configure_file("${LICENSE}" "${STAGE}/LICENSE.txt" COPYONLY)
configure_file("${README}" "${STAGE}/README.txt" COPYONLY)

set(ofx_root "${STAGE}/OFX/Plugins")
file(GLOB_RECURSE ofx_files RELATIVE "${ofx_root}" LIST_DIRECTORIES false "${ofx_root}/*")
list(SORT ofx_files)
set(install_lines "")
set(remove_lines "")
set(folders "")
set(last_folder "-")
foreach(rel IN LISTS ofx_files)
  get_filename_component(dir "${rel}" DIRECTORY)
  string(REPLACE "/" "\\" win_rel "${rel}")
  string(REPLACE "/" "\\" win_dir "${dir}")
  if(NOT dir STREQUAL last_folder)
    string(APPEND install_lines "  SetOutPath \"$COMMONFILES64\\OFX\\Plugins\\${win_dir}\"\n")
    set(last_folder "${dir}")
  endif()
  string(APPEND install_lines "  File \"${ofx_root}/${rel}\"\n")
  string(APPEND remove_lines "  Delete \"$COMMONFILES64\\OFX\\Plugins\\${win_rel}\"\n")
  # Every folder on the way, for removal deepest first once empty.
  while(dir)
    list(APPEND folders "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)  # a folder sorts after its parent, so descending removes children first
foreach(dir IN LISTS folders)
  string(REPLACE "/" "\\" win_dir "${dir}")
  string(APPEND remove_lines "  RMDir \"$COMMONFILES64\\OFX\\Plugins\\${win_dir}\"\n")
endforeach()

file(WRITE "${FILES_NSH}" "; Written by packaging/windows/stage.cmake from the staged OpenFX folder.
!macro DW_INSTALL_OFX_FILES
${install_lines}!macroend
!macro DW_REMOVE_OFX_FILES
${remove_lines}!macroend
")
