// Builds the service record of a large parish service, the same every time for the same
// options: 2,000 members in 40 classes and 25 families, 1,000 meetings (900 Sunday-school,
// 100 family) with marks for most of each roster, 600 follow-up cases and 5,000 donations.
// Benchmarks import it; run directly it prints the record's size.

const FIRST = [
  "مينا",
  "مارك",
  "بيشوي",
  "كيرلس",
  "أبانوب",
  "مريم",
  "مارينا",
  "كاترين",
  "يوستينا",
  "دميانة",
  "بولا",
  "جرجس",
  "فيلوباتير",
  "ساره",
  "إيريني",
  "مرقس",
  "يوأنس",
  "أنطونيوس",
  "كريستين",
  "فيرونيا",
];
const LAST = [
  "عادل",
  "سمير",
  "نبيل",
  "فايز",
  "رأفت",
  "جمال",
  "ناجي",
  "وجيه",
  "شكري",
  "منير",
  "صبحي",
  "لطفي",
];
const DAYS = ["الأحد", "الإثنين", "الثلاثاء", "الأربعاء", "الخميس", "الجمعة", "السبت"];
const STAGES = [
  "حضانة",
  "أولى",
  "تانية",
  "ثالثة",
  "رابعة",
  "خامسة",
  "سادسة",
  "أولى إعدادي",
  "تانية إعدادي",
  "ثالثة إعدادي",
  "أولى ثانوي",
  "تانية ثانوي",
  "ثالثة ثانوي",
  "جامعة",
];
const REASONS = [
  "غياب متكرر",
  "مرض",
  "ظروف عائلية",
  "امتحانات",
  "افتقاد دوري",
  "مناسبة سعيدة",
  "مشكلة تحتاج متابعة",
];
const DON_TYPES = ["عطاء", "بخور", "تبرع للخدمة", "أنشطة", "رحلات", "بناء وتعمير"];
const METHODS = ["نقدي", "فودافون كاش", "انستاباي", "تحويل بنكي"];
const STATES = ["open", "called", "visited", "done"];

// A small seeded generator (mulberry32), so every run builds the same record.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function pad2(n) {
  return String(n).padStart(2, "0");
}
function isoDate(d) {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}
function daysBefore(today, n) {
  const d = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  d.setDate(d.getDate() - n);
  return d;
}

export function buildLargeService(options = {}) {
  const o = {
    members: 2000,
    classes: 40,
    families: 25,
    servants: 60,
    classMeetings: 900,
    familyMeetings: 100,
    followups: 600,
    donations: 5000,
    markedShare: 0.9,
    seed: 20240301,
    today: new Date(),
    ...options,
  };
  const random = generator(o.seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const base = Date.UTC(2024, 0, 1);
  let serial = 0;
  // Same shape as the app's ids: prefix, creation time in base 36, four random characters.
  const id = (prefix) =>
    prefix +
    (base + serial++ * 997).toString(36) +
    random().toString(36).slice(2, 6).padEnd(4, "0");
  const today = o.today;

  const servants = Array.from({ length: o.servants }, (_, i) => ({
    id: id("sv"),
    name: `${pick(FIRST)} ${pick(LAST)}`,
    phone: "012" + String(10000000 + i * 7919).slice(0, 8),
    role: pick(["خادم", "خادمة", "مسؤول أسرة", "مسؤول مدارس أحد"]),
    familyId: "",
    classId: "",
  }));
  const classes = Array.from({ length: o.classes }, (_, i) => ({
    id: id("cl"),
    name: `فصل ${STAGES[i % STAGES.length]} ${Math.floor(i / STAGES.length) + 1}`,
    stage: STAGES[i % STAGES.length],
    day: "الجمعة",
    time: "9:00 ص",
    room: `قاعة ${i + 1}`,
    servantId: servants[i % servants.length].id,
  }));
  const families = Array.from({ length: o.families }, (_, i) => ({
    id: id("fam"),
    name: `أسرة ${pick(["مار مرقس", "الأنبا أنطونيوس", "مار جرجس", "العذراء", "الأنبا بولا"])} ${i + 1}`,
    day: DAYS[i % 7],
    time: "6:00 م",
    servantId: servants[(i + 7) % servants.length].id,
    notes: "",
  }));
  const members = Array.from({ length: o.members }, (_, i) => {
    const born = daysBefore(today, 365 * 6 + Math.floor(random() * 365 * 16));
    return {
      id: id("m"),
      at: base + i * 60000,
      name: `${pick(FIRST)} ${pick(LAST)} ${pick(LAST)}`,
      phone:
        random() < 0.85
          ? "01" + pick(["0", "1", "2", "5"]) + String(Math.floor(random() * 1e8)).padStart(8, "0")
          : "",
      gender: random() < 0.5 ? "مخدوم" : "مخدومة",
      birth: random() < 0.9 ? isoDate(born) : "",
      familyId: families[i % families.length].id,
      classId: classes[i % classes.length].id,
      address: `شارع ${pick(LAST)} ${1 + Math.floor(random() * 90)}`,
      notes: random() < 0.1 ? "محتاج متابعة" : "",
    };
  });

  const byClass = new Map(classes.map((c) => [c.id, []]));
  const byFamily = new Map(families.map((f) => [f.id, []]));
  for (const m of members) {
    byClass.get(m.classId).push(m);
    byFamily.get(m.familyId).push(m);
  }
  const marksFor = (roster) => {
    const att = {};
    for (const m of roster) {
      if (random() >= o.markedShare) continue;
      const r = random();
      att[m.id] = r < 0.72 ? "p" : r < 0.9 ? "a" : "e";
    }
    return att;
  };
  const meetings = [];
  for (let i = 0; i < o.classMeetings; i++) {
    const cls = classes[i % classes.length];
    const week = Math.floor(i / classes.length);
    meetings.push({
      id: id("mt"),
      date: isoDate(daysBefore(today, 7 * week + 1)),
      type: "مدارس أحد",
      groupId: cls.id,
      att: marksFor(byClass.get(cls.id)),
      notes: random() < 0.5 ? "درس عن المحبة" : "",
      at: base + i * 3600000,
    });
  }
  for (let i = 0; i < o.familyMeetings; i++) {
    const fam = families[i % families.length];
    const week = Math.floor(i / families.length);
    meetings.push({
      id: id("mt"),
      date: isoDate(daysBefore(today, 7 * week + 3)),
      type: "اجتماع أسرة",
      groupId: fam.id,
      att: marksFor(byFamily.get(fam.id)),
      notes: "",
      at: base + (o.classMeetings + i) * 3600000,
    });
  }

  const followups = Array.from({ length: o.followups }, (_, i) => {
    const status = pick(STATES);
    const opened = isoDate(daysBefore(today, Math.floor(random() * 120)));
    const log = Array.from({ length: Math.floor(random() * 3) }, () => ({
      at: opened,
      by: random() < 0.3 ? "أمين الخدمة" : "خادم",
      text: "اتصلت واطمنت عليه",
    }));
    return {
      id: id("f"),
      memberId: members[(i * 7) % members.length].id,
      reason: pick(REASONS),
      status,
      assignee: random() < 0.6 ? pick(servants).id : "",
      openedAt: opened,
      lastAt: log.length || status === "done" ? opened : "",
      nextAt: random() < 0.7 ? isoDate(daysBefore(today, Math.floor(random() * 20) - 10)) : "",
      log,
    };
  });

  const donations = Array.from({ length: o.donations }, (_, i) => {
    const member = random() < 0.8 ? members[Math.floor(random() * members.length)] : null;
    return {
      id: id("d"),
      no: "R-" + String(i + 1).padStart(3, "0"),
      memberId: member ? member.id : "",
      donor: member ? member.name : `${pick(FIRST)} ${pick(LAST)}`,
      type: pick(DON_TYPES),
      amount: Math.round((5 + random() * 995) * 100) / 100,
      method: pick(METHODS),
      date: isoDate(daysBefore(today, Math.floor(random() * 365))),
      note: random() < 0.2 ? "شكراً" : "",
    };
  });

  return {
    v: 2,
    church: {
      name: "خدمة الشباب الكبيرة",
      tagline: "خدمة الشباب ومدارس الأحد — كنيسة مار مرقس",
      priest: "",
      phone: "",
      address: "",
      logo: "خ",
      footer: "«مَنْ يَثْبُتْ فِيَّ وَأَنَا فِيهِ هَذَا يَأْتِي بِثَمَرٍ كَثِيرٍ» (يو ١٥: ٥)",
    },
    families,
    classes,
    servants,
    members,
    meetings,
    followups,
    donations,
    settings: {
      currency: "ج.م",
      absentThreshold: 3,
      stages: STAGES.slice(),
      donTypes: DON_TYPES.slice(),
      methods: METHODS.slice(),
      reasons: REASONS.slice(),
    },
    seq: { receipt: o.donations + 1 },
  };
}

// A liturgy: every member is on its roster; most of them marked.
export function addLiturgy(record, options = {}) {
  const random = generator(options.seed || 7);
  const att = {};
  for (const m of record.members) {
    if (random() >= 0.9) continue;
    const r = random();
    att[m.id] = r < 0.72 ? "p" : r < 0.9 ? "a" : "e";
  }
  const meeting = {
    id: "mtliturgy" + (options.suffix || "0"),
    date: isoDate(options.today || new Date()),
    type: "قداس",
    groupId: "",
    att,
    notes: "",
    at: Date.now(),
  };
  record.meetings.push(meeting);
  return meeting;
}

// Three times the large service (about 26,000 records): 6,000 members in 120 classes, 3,000
// meetings of which three years of weekly whole-church liturgies (156, every member on the
// roster) and the rest weekly class and family meetings, 1,800 cases and 15,000 donations.
export function buildTripleService(options = {}) {
  const weeks = 156;
  const record = buildLargeService({
    members: 6000,
    classes: 120,
    families: 75,
    servants: 180,
    classMeetings: 2544,
    familyMeetings: 300,
    followups: 1800,
    donations: 15000,
    seed: 20240302,
    ...options,
  });
  const today = options.today || new Date();
  for (let week = 0; week < weeks; week++) {
    const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 7 * week);
    addLiturgy(record, { seed: 100 + week, suffix: String(week), today: day });
  }
  return record;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const record = process.argv[2] === "triple" ? buildTripleService() : buildLargeService();
  const text = JSON.stringify(record);
  console.log(
    `members ${record.members.length}, meetings ${record.meetings.length}, followups ${record.followups.length}, ` +
      `donations ${record.donations.length}, JSON ${text.length} characters`,
  );
}
