# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0
#
# Minimal stand-ins for the device policy's macros that the fragments in device/sepolicy use,
# with the rules they stand for, so that checkpolicy can check the fragments on their own.
define(`r_file_perms', `{ getattr open read ioctl lock map }')
define(`w_file_perms', `{ open append write lock map }')
define(`rw_file_perms', `{ getattr open read ioctl lock map append write }')
define(`domain_trans', `
allow $1 $2:file { getattr open read execute };
allow $1 $3:process transition;
allow $3 $2:file { entrypoint open read execute getattr map };
')
define(`domain_auto_trans', `
domain_trans($1,$2,$3)
type_transition $1 $2:process $3;
')
define(`init_daemon_domain', `
domain_auto_trans(init, $1_exec, $1)
')
define(`binder_use', `
allow $1 servicemanager:binder { call transfer };
allow servicemanager $1:binder { call transfer };
')
define(`binder_call', `
allow $1 $2:binder { call transfer };
allow $2 $1:binder transfer;
')
define(`add_service', `
allow $1 $2:service_manager { add find };
')
