// The two documents of the information viewer, shown as written (line breaks kept).

export const LICENCE_TEXT = `Mirelight Larkspin — Licence Agreement

This agreement is between you and TolvanMere, the maker of Mirelight Larkspin ("the app"). By installing or using the app you accept it. If you do not accept it, do not use the app.

1. Your licence
You may install and use the app on computers that you own or control, for personal or work use. TolvanMere keeps all rights in the app that this agreement does not give you.

2. What you may not do
You may not sell, rent or sublicense the app, or pass it off as your own. You may not remove this agreement or the app's notices.

3. Other programs and services
The app starts programs you already have — the Claude Code command-line tool (claude), ssh and your terminal — and connects to servers that you add. Those programs, services and servers have their own terms, which this agreement does not change. The app contains open-source components (among them React, Fuse.js, wxWidgets, libssh, OpenSSL and libcurl), each under its own licence.

4. Your servers and keys
You are responsible for the servers you add and for what you run on them. SSH keys that the app generates for you are stored on this computer without a passphrase; anyone who can read your user account's files can use them. Remove a key's public half from a server to revoke it.

5. Updates
The app looks for new versions and installs one only when you press "Update", after checking that it carries TolvanMere's signature.

6. No warranty
The app is provided "as is", without warranty of any kind, express or implied, including fitness for a particular purpose.

7. Limitation of liability
As far as the law allows, TolvanMere is not liable for any loss or damage that comes from using or being unable to use the app.

8. Ending this agreement
This agreement ends if you break it. You may end it at any time by removing the app.

Questions: support@tolvanmere.ai`;

export const PRIVACY_TEXT = `Mirelight Larkspin — Privacy Policy

Mirelight Larkspin ("the app") is made by TolvanMere. It has no accounts, no analytics, no advertising and no tracking, and it sends no usage data or crash reports to anyone.

What stays on this computer
• Your settings: the folders to scan, the scan depth, the update channel, the servers you add and the projects last found on them, and whether you turned off the welcome card, in a settings file.
• What the app's window keeps for itself: its web engine's storage and cache, in a "webview" folder beside the settings file. The app keeps none of your settings there.
• SSH keys that the app generates for you, in a key folder.
On Linux, the settings file and the "webview" folder are in ~/.local/share/com.tolvanmere.larkspin and the key folder in ~/.local/share/ai.tolvanmere.larkspin (in $XDG_DATA_HOME instead of ~/.local/share when you set it). On macOS, the settings file and the key folder are in the same folders under ~/Library/Application Support, and the system keeps the window's storage in your Library folder.
• The app reads your ~/.ssh folder to list your existing keys and never changes those key files. The first time you connect to a server, its host key is added to ~/.ssh/known_hosts, as ssh itself does.
The app keeps no log.

What leaves this computer
• Servers you add: the app connects over SSH only to the servers you add, to test the connection, browse folders and find projects there.
• Update checks: shortly after start, and when you choose "Check for Updates…", the app asks TolvanMere's update server (updates.tolvanmere.ai) whether a newer version exists. The request carries the app's version, your operating system, your processor type and your chosen update channel. Like any web request, it also shows the server your IP address. When you press "Update", the new version is downloaded from there.
Nothing else is sent.

Programs you start
Projects open in your terminal, where Claude Code (claude) and ssh run as separate programs under their own terms and privacy policies. The website and email links in the menu open in your browser or mail program.

Removing your data
Quit the app and delete its two folders named above to remove your settings, the window's storage and your generated keys; remove the keys' public halves from your servers to revoke them.

Changes
A new version of the app may come with a changed policy, shown here.

Questions: support@tolvanmere.ai`;
