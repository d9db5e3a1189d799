// The page's own keys live beside "settings" in the shell's shared store file.
export const PREFERENCES_STORE = "preferences.json";
export const UPDATE_CHANNEL_KEY = "update_channel";
export const ONBOARDING_DISMISSED_KEY = "onboarding_dismissed";

// The window event the menu bridge raises for "Check for Updates…".
export const CHECK_FOR_UPDATES_EVENT = "check-for-updates";
