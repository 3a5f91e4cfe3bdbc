# Run by CPack's External generator once it has installed what a package holds, in a
# folder named as the package: packs that folder as packaging/archive.cmake does, dated at
# SOURCE_DATE_EPOCH where that is set, and otherwise now.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP epoch "%s" UTC)
endif()
include(${CPACK_HEAP_EXPLORER_ARCHIVE})
set(package ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}${CPACK_HEAP_EXPLORER_EXTENSION})
archive(${CPACK_TEMPORARY_DIRECTORY} ${package} ${epoch})
set(CPACK_EXTERNAL_BUILT_PACKAGES ${package})
