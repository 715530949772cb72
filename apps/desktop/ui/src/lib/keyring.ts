// The keyring's failures that mean no keyring runs at all (no D-Bus session, no secret service), as
// opposed to a keyring that refused or failed one call.
const NO_KEYRING = /dbus|could not connect|not provided by any|no such name|secret service/i;

export const isNoKeyring = (detail: string) => NO_KEYRING.test(detail);
