# Profile-guided optimisation of the emulated board.
#
# The emulator spends its time in a few thousand branches taken by the hundred
# thousand per device second (the block hook, the clock, the peripheral models).
# GCC lays them out best from a profile of real runs: a nested build compiles
# the emulator instrumented (emulator-profile/), runs it on the firmware image
# in the instrument's ordinary uses (tools/profile_runs.sh), and this build
# compiles the emulator's libraries with what those runs counted. Code the runs
# never reached is optimised as without a profile (-fprofile-partial-training).
#
# The profile changes only how the code is laid out and inlined, never what it
# does. -DLINKPING_EMU_PGO=OFF builds without it (faster rebuilds while working
# on the emulator).
option(LINKPING_EMU_PGO "Optimise the emulator with a profile of its own runs (GCC)" ON)
# Set only in the nested instrumented build, to the directory its runs write to.
set(LINKPING_PROFILE_GENERATE "" CACHE PATH "internal: instrumented build writing profiles here")
mark_as_advanced(LINKPING_PROFILE_GENERATE)

set(LINKPING_PROFILE_TARGETS linkping_protocol linkping_emu_time linkping_emu_link
    linkping_emu_chip linkping_emu_core linkping_emu_board linkping_emu_far_end linkping_emu_rsp
    linkping_emu_debug linkping_emu_app linkping-emu)

# In the nested build: everything it compiles counts its branches. Object names
# are kept relative to the build directory, so that the outer build, whose
# objects have the same relative names, finds their counts.
macro(linkping_profile_generate_flags)
    if(LINKPING_PROFILE_GENERATE)
        add_compile_options(-fprofile-generate=${LINKPING_PROFILE_GENERATE}
                            -fprofile-prefix-path=${CMAKE_BINARY_DIR} -fprofile-update=single)
        add_link_options(-fprofile-generate=${LINKPING_PROFILE_GENERATE})
    endif()
endmacro()

# In the outer build: the nested build, its runs, and the emulator's targets
# compiled with their counts. Called once every target exists.
function(linkping_profile_use)
    if(LINKPING_PROFILE_GENERATE OR NOT LINKPING_EMU_PGO OR NOT LINKPING_BUILD_IMAGE
       OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT TARGET linkping-emu)
        return()
    endif()
    set(dir ${CMAKE_BINARY_DIR}/emulator-profile)
    set(data ${dir}/data)
    set(emu ${dir}/build/emulator/linkping-emu)
    # The instrumented objects must be compiled as these are, or their counts
    # do not fit.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
    ExternalProject_Add(emulator_instrumented
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${dir}/build
        CMAKE_ARGS
            -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
            -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
            -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
            "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
            "-DCMAKE_CXX_FLAGS_${config}=${CMAKE_CXX_FLAGS_${config}}"
            -DLINKPING_SUBDIRS=emulator
            -DLINKPING_BUILD_IMAGE=OFF
            -DLINKPING_WERROR=${LINKPING_WERROR}
            -DLINKPING_PROFILE_GENERATE=${data}
        BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target linkping-emu
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        BUILD_BYPRODUCTS ${emu}
        USES_TERMINAL_BUILD ON
    )
    set(stamp ${dir}/profile.stamp)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_SOURCE_DIR}/tools/profile_runs.sh ${emu} ${LINKPING_ELF} ${data}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${emu} ${LINKPING_ELF} ${CMAKE_SOURCE_DIR}/tools/profile_runs.sh
                emulator_instrumented firmware_image
        COMMENT "Profiling the emulator on the firmware image"
        VERBATIM)
    add_custom_target(emulator_profile DEPENDS ${stamp})
    foreach(t ${LINKPING_PROFILE_TARGETS})
        if(NOT TARGET ${t})
            continue()
        endif()
        target_compile_options(${t} PRIVATE -fprofile-use=${data}
            -fprofile-prefix-path=${CMAKE_BINARY_DIR} -fprofile-partial-training
            -Wno-error=missing-profile -Wno-error=coverage-mismatch)
        if(t STREQUAL "linkping_protocol")
            # It also holds the host tool's code, which the runs never link.
            target_compile_options(${t} PRIVATE -Wno-missing-profile)
        endif()
        add_dependencies(${t} emulator_profile)
        # A new profile compiles the target again.
        get_target_property(sources ${t} SOURCES)
        get_target_property(source_dir ${t} SOURCE_DIR)
        foreach(s ${sources})
            if(NOT IS_ABSOLUTE ${s})
                set(s ${source_dir}/${s})
            endif()
            set_source_files_properties(${s} TARGET_DIRECTORY ${t}
                PROPERTIES OBJECT_DEPENDS ${stamp})
        endforeach()
    endforeach()
endfunction()
