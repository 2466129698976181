// Extension points. The core runs them by name where a layer above may add to what it does; the
// layer above registers with them once at start. Nothing assigns another module's function.
//
// Listeners (`on` / `emit`, each listener in the order it registered):
//   beforeSave(changed)  before a save reaches the store; may add records to `changed`
//   afterSave()          after every save, also one that failed
//   afterRender()        after a screen or the login screen is drawn
//   message(text, isError)  a message for the user from a layer without a page (the store)
//   redraw()             the record changed under the screen; draw it again
//
// Parts (`addPart` / `parts`): markup pieces a layer adds to the core's, joined in order:
//   headerItems          buttons at the start of the header's action area
//   screen:NAME          (html) -> html, wrapping the screen NAME's markup
//
// Providers (`provide` / `provided`): one function that stands in for the core's own:
//   isAdmin, logout, servantRowActions(servantId), moreTitleBadge, loginHTML, takeReceiptNo,
//   restoreFromText(text), donationLogButtonHTML, catchUpBeforeMarking(meeting, then)

const LISTENED = ["beforeSave", "afterSave", "afterRender", "message", "redraw"];
const PROVIDED = [
  "isAdmin",
  "logout",
  "servantRowActions",
  "moreTitleBadge",
  "loginHTML",
  "takeReceiptNo",
  "restoreFromText",
  "donationLogButtonHTML",
  "catchUpBeforeMarking",
];

const listeners = new Map(LISTENED.map((name) => [name, []]));
const providers = new Map();
const partLists = new Map();

function known(list, name) {
  if (!list.includes(name)) throw new Error(`no extension point named ${name}`);
}

export function on(name, fn) {
  known(LISTENED, name);
  listeners.get(name).push(fn);
}

export function emit(name, ...args) {
  known(LISTENED, name);
  for (const fn of listeners.get(name)) fn(...args);
}

export function provide(name, fn) {
  known(PROVIDED, name);
  providers.set(name, fn);
}

// The registered stand-in, or null while the core's own is in force.
export function provided(name) {
  known(PROVIDED, name);
  return providers.get(name) || null;
}

function knownPart(name) {
  if (name !== "headerItems" && !name.startsWith("screen:"))
    throw new Error(`no part named ${name}`);
}

export function addPart(name, fn) {
  knownPart(name);
  if (!partLists.has(name)) partLists.set(name, []);
  partLists.get(name).push(fn);
}

export function parts(name) {
  knownPart(name);
  return partLists.get(name) || [];
}
