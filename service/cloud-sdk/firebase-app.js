// Stand-in for the Firebase web SDK's app module, served by the local stand-in service so that
// the page's cloud code runs against loopback in development and tests. Only what the page uses.
export function initializeApp(options, name = '[DEFAULT]') {
  return { name, options: { ...(options || {}) } };
}
