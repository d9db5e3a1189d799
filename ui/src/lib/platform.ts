// The Preferences accelerator as the menu defines it: Command-comma on macOS, Ctrl+comma elsewhere.
interface PlatformHints {
  platform?: string;
  userAgentData?: { platform?: string };
}

export function isMacPlatform(nav: PlatformHints = navigator as PlatformHints): boolean {
  const platform = nav.userAgentData?.platform || nav.platform || "";
  return /^mac/i.test(platform);
}

export function preferencesShortcut(nav?: PlatformHints): string {
  return isMacPlatform(nav) ? "⌘," : "Ctrl+,";
}
