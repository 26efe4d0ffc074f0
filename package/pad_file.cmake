# Copies IN to OUT and pads the copy with zero bytes to exactly SIZE bytes.
# A file larger than SIZE is an error: cutting it would break it.
file(SIZE "${IN}" size)
if(size GREATER SIZE)
  message(FATAL_ERROR "${IN} is ${size} bytes, over the ${SIZE} it must fit in")
endif()
file(COPY_FILE "${IN}" "${OUT}.part")
execute_process(COMMAND truncate -s ${SIZE} "${OUT}.part" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot pad ${OUT}")
endif()
file(RENAME "${OUT}.part" "${OUT}")
