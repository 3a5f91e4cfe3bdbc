# Packs a folder into an archive that comes out the same whoever makes it: a tarball with
# GNU tar and gzip, or a zip with zip and strip-nondeterminism. The archive holds the folder
# itself as its top folder, with everything below it sorted by name, dated EPOCH, owned by
# root, and with modes of 0755 (folders, and files anyone may run) or 0644.
#
#     cmake -DFOLDER=DIR -DARCHIVE=NAME.tar.gz|NAME.zip -DEPOCH=SECONDS -P packaging/archive.cmake
#
# CPack's script (packaging/pack.cmake) includes it, so that the release's archives and
# CPack's are made one way. The archive is written beside ARCHIVE and renamed to it once
# whole: a failure leaves ARCHIVE as it was.

# archive(FOLDER ARCHIVE EPOCH): packs FOLDER into ARCHIVE, dated EPOCH.
function(archive folder archive epoch)
  get_filename_component(parent ${folder} DIRECTORY)
  get_filename_component(top ${folder} NAME)
  set(part ${archive}.part)
  if(archive MATCHES "\\.tar\\.gz$")
    find_program(TAR tar REQUIRED)
    find_program(GZIP gzip REQUIRED)
    execute_process(COMMAND ${TAR} --create --format=gnu --sort=name --mtime=@${epoch}
                            --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
                            --directory=${parent} ${top}
                    COMMAND ${GZIP} -9n
                    OUTPUT_FILE ${part}
                    RESULTS_VARIABLE failed)
  elseif(archive MATCHES "\\.zip$")
    find_program(ZIP zip)
    find_program(STRIP_NONDETERMINISM strip-nondeterminism)
    if(NOT ZIP OR NOT STRIP_NONDETERMINISM)
      message(FATAL_ERROR "A zip is made with zip and strip-nondeterminism (Debian's zip and "
                          "strip-nondeterminism)")
    endif()
    file(REMOVE ${part})
    # zip stores each entry's time in Info-ZIP's extended timestamp too, which is in UTC,
    # so that unzip sets the same times in every time zone; strip-nondeterminism sorts the
    # entries, sets every time to EPOCH and every owner to root, and the modes as above.
    execute_process(COMMAND ${ZIP} --quiet --recurse-paths -9 ${part} ${top}
                    WORKING_DIRECTORY ${parent}
                    RESULT_VARIABLE failed)
    if(failed EQUAL 0)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
                              ${STRIP_NONDETERMINISM} --type zip --timestamp ${epoch} ${part}
                      RESULT_VARIABLE failed)
    endif()
  else()
    message(FATAL_ERROR "${archive}: an archive's name ends in .tar.gz or .zip")
  endif()
  if(NOT failed MATCHES "^0(;0)*$")
    file(REMOVE ${part})
    message(FATAL_ERROR "${archive}: packing ${folder} failed (${failed})")
  endif()
  file(RENAME ${part} ${archive})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  archive(${FOLDER} ${ARCHIVE} ${EPOCH})
endif()
