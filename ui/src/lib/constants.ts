// The page's own keys live beside "settings" in the shell's shared store file.
export const PREFERENCES_STORE = "preferences.json";
export const UPDATE_CHANNEL_KEY = "update_channel";
export const ONBOARDING_DISMISSED_KEY = "onboarding_dismissed";
