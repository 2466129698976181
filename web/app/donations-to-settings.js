/* ==== donations, printing, members, lists, reports, more and settings ==== */

(function () {
  // Private helpers live inside this closure so they never clash with names of the other sections;
  // screens and handlers go into the shared registries, and the few operations other code calls
  // (printDoc, docHead, memberListHTML) are put on the window.

  // One collator for every member list: building one per comparison or per drawing is what makes
  // sorting 2,000 Arabic names slow.
  const AR_COLLATOR = new Intl.Collator("ar");

  const SERVANT_ROLES = ["أمين الخدمة", "خادم", "خادمة", "مسؤول أسرة", "مسؤول مدارس أحد", "شماس"];
  const MARK_BADGE = {
    p: ["حاضر", "ready"],
    a: ["غايب", "canceled"],
    e: ["بعذر", "processing"],
  };
  const NO_MARK_BADGE = ["مسجلش", "trial"];
  const DEFAULT_CURRENCY = "ج.م";
  const SIGNATURE_DOTS = "....................";

  /* ---------- small markup helpers ---------- */

  function text(value) {
    return value === null || value === undefined ? "" : String(value);
  }

  function trimmed(value) {
    return text(value).trim();
  }

  function fieldHTML(label, control, extraClass) {
    return (
      '<div class="field' +
      (extraClass ? " " + extraClass : "") +
      '"><label>' +
      esc(label) +
      "</label>" +
      control +
      "</div>"
    );
  }

  function pairHTML(first, second) {
    return '<div class="row" style="align-items:flex-start">' + first + second + "</div>";
  }

  function inputHTML(id, value, attrs) {
    return (
      '<input class="inp' +
      (attrs && attrs.num ? " num" : "") +
      '" id="' +
      id +
      '"' +
      (attrs && attrs.type ? ' type="' + attrs.type + '"' : "") +
      (attrs && attrs.extra ? " " + attrs.extra : "") +
      (attrs && attrs.hint ? ' placeholder="' + esc(attrs.hint) + '"' : "") +
      ' value="' +
      esc(value) +
      '">'
    );
  }

  // choices: [value, label] pairs; the first choice is selected when none matches.
  function selectHTML(id, choices, selected) {
    const found = choices.some(function (choice) {
      return choice[0] === selected;
    });
    return (
      '<select class="inp" id="' +
      id +
      '">' +
      choices
        .map(function (choice, index) {
          const on = found ? choice[0] === selected : index === 0;
          return (
            '<option value="' +
            esc(choice[0]) +
            '"' +
            (on ? " selected" : "") +
            ">" +
            esc(choice[1]) +
            "</option>"
          );
        })
        .join("") +
      "</select>"
    );
  }

  function plainChoices(list) {
    return (Array.isArray(list) ? list : []).map(function (item) {
      return [text(item), text(item)];
    });
  }

  function recordChoices(list, emptyLabel) {
    const choices = emptyLabel === undefined ? [] : [["", emptyLabel]];
    (Array.isArray(list) ? list : []).forEach(function (record) {
      choices.push([text(record.id), text(record.name)]);
    });
    return choices;
  }

  function sheetActionsHTML(saveId, saveLabel) {
    return (
      '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">إلغاء</button>' +
      '<button class="btn" id="' +
      saveId +
      '">' +
      esc(saveLabel) +
      "</button></div>"
    );
  }

  function pageHeadHTML(options) {
    return (
      '<div class="page-head">' +
      (options.back
        ? '<button class="btn-ic" data-act="go" data-screen="' +
          options.back +
          '">' +
          icon("back") +
          "</button>"
        : "") +
      '<div class="grow"><div class="page-title ellip">' +
      esc(options.title) +
      "</div>" +
      (options.sub !== undefined ? '<div class="page-sub">' + esc(options.sub) + "</div>" : "") +
      "</div>" +
      (options.action || "") +
      "</div>"
    );
  }

  function addButtonHTML(act, label) {
    return (
      '<button class="btn sm" data-act="' + act + '">' + icon("plus") + esc(label) + "</button>"
    );
  }

  function emptyHTML(iconName, message) {
    return '<div class="empty">' + icon(iconName) + "<div>" + esc(message) + "</div></div>";
  }

  function badgeHTML(style, label) {
    return '<span class="badge ' + style + '">' + esc(label) + "</span>";
  }

  function valueOf(host, id) {
    const element = $("#" + id, host);
    return element ? element.value : "";
  }

  function removeRecord(list, record) {
    const index = list.indexOf(record);
    if (index >= 0) list.splice(index, 1);
  }

  function byDateNewestFirst(a, b) {
    const left = text(a.date);
    const right = text(b.date);
    return left > right ? -1 : left < right ? 1 : 0;
  }

  /* ---------- donations ---------- */

  function receiptNo(counter) {
    return "R-" + String(counter).padStart(3, "0");
  }

  // First record of each id, as mem() finds it; built once per drawing of a long list instead of
  // scanning the members for every row.
  function membersById() {
    const byId = new Map();
    state.members.forEach(function (member) {
      if (member && !byId.has(member.id)) byId.set(member.id, member);
    });
    return byId;
  }

  function donorShown(donation, byId) {
    const member = donation.memberId
      ? byId
        ? byId.get(donation.memberId)
        : mem(donation.memberId)
      : null;
    if (member) return text(member.name);
    return text(donation.donor) || "فاعل خير";
  }

  function monthDonationsSorted(month) {
    // monthDons('') would match every donation; a cleared month field shows none.
    if (!month) return [];
    return monthDons(month).slice().sort(byDateNewestFirst);
  }

  function totalsByType(list) {
    const totals = new Map();
    list.forEach(function (donation) {
      const type = text(donation.type);
      totals.set(type, round2((totals.get(type) || 0) + num(donation.amount)));
    });
    return totals;
  }

  // Masks of app.css: hundreds of inline vector elements made parsing a month's rows slow.
  const ROW_ICON_PRINT = '<i class="row-ic print"></i>';
  const ROW_ICON_TRASH = '<i class="row-ic trash"></i>';

  function donationItemHTML(donation, byId) {
    const parts = [esc(donation.type), esc(fmtDate(donation.date)), esc(donation.method)];
    if (donation.no) parts.push(esc(donation.no));
    return (
      '<div class="item lazy-row">' +
      '<div class="row between"><div class="t grow ellip">' +
      esc(donorShown(donation, byId)) +
      "</div>" +
      '<div class="amt" style="color:var(--ok)">' +
      esc(money(donation.amount)) +
      "</div></div>" +
      '<div class="row between"><div class="s grow">' +
      parts.join(" · ") +
      "</div>" +
      '<button class="btn xs gray" data-act="printDon" data-id="' +
      esc(donation.id) +
      '" title="طباعة">' +
      ROW_ICON_PRINT +
      "</button>" +
      '<button class="btn xs danger-soft" data-act="delDon" data-id="' +
      esc(donation.id) +
      '" title="حذف">' +
      ROW_ICON_TRASH +
      "</button>" +
      "</div>" +
      (donation.note ? '<div class="s">' + esc(donation.note) + "</div>" : "") +
      "</div>"
    );
  }

  SCREENS.donations = function () {
    const month = text(UI.donMonth);
    const list = monthDonationsSorted(month);
    const total = donTotal(list);
    let html = pageHeadHTML({
      title: "التبرعات والعطاء",
      sub: list.length + " تبرع في الشهر",
      action: addButtonHTML("newDonation", "تبرع"),
    });
    html += fieldHTML(
      "الشهر",
      '<input class="inp num" type="month" id="donMonth" value="' + esc(month) + '">',
    );
    html +=
      '<div class="stats">' +
      '<div class="stat b3"><div class="lbl">إجمالي الشهر</div><div class="val">' +
      esc(money(total)) +
      "</div></div>" +
      '<div class="stat b1"><div class="lbl">عدد التبرعات</div><div class="val">' +
      list.length +
      "</div></div>" +
      "</div>";
    if (list.length) {
      let rows = "";
      totalsByType(list).forEach(function (amount, type) {
        rows +=
          '<div class="row between" style="padding:4px 0"><span>' +
          esc(type) +
          "</span><b>" +
          esc(money(amount)) +
          "</b></div>";
      });
      html +=
        '<div class="card"><div class="card-h"><div class="card-t">تفصيل بالنوع</div></div>' +
        rows +
        "</div>";
      const byId = membersById();
      html +=
        '<div class="list">' +
        list
          .map(function (donation) {
            return donationItemHTML(donation, byId);
          })
          .join("") +
        "</div>";
    } else {
      html += emptyHTML("card", "مفيش تبرعات في الشهر ده");
    }
    return html;
  };

  ACTIONS.newDonation = function () {
    const settings = state.settings || {};
    const body =
      fieldHTML(
        "من مين",
        selectHTML("dMem", recordChoices(state.members, "— مش مخدوم (اكتب الاسم تحت) —"), ""),
      ) +
      fieldHTML(
        "اسم المتبرع (لو مش مخدوم)",
        inputHTML("dName", "", { hint: "مثال: أسرة المرحوم…" }),
      ) +
      pairHTML(
        fieldHTML("النوع", selectHTML("dType", plainChoices(settings.donTypes), ""), "grow"),
        fieldHTML(
          "المبلغ",
          inputHTML("dAmt", "", {
            type: "number",
            num: true,
            extra: 'step="1" inputmode="decimal"',
          }),
          "grow",
        ),
      ) +
      pairHTML(
        fieldHTML("الطريقة", selectHTML("dMethod", plainChoices(settings.methods), ""), "grow"),
        fieldHTML("التاريخ", inputHTML("dDate", todayISO(), { type: "date", num: true }), "grow"),
      ) +
      fieldHTML("ملاحظة", inputHTML("dNote", "", { hint: "تذكار / عيد / خدمة…" }));
    openSheet(
      "تسجيل تبرع",
      body,
      function (host) {
        const button = $("#dSave", host);
        if (button)
          button.addEventListener("click", function () {
            saveDonation(host);
          });
      },
      sheetActionsHTML("dSave", "حفظ التبرع"),
    );
  };

  function saveDonation(host) {
    const amount = num(valueOf(host, "dAmt"));
    if (amount <= 0) {
      toast("اكتب المبلغ", true);
      return;
    }
    const counterBefore = state.seq.receipt;
    const counter = num(state.seq.receipt);
    const no = receiptNo(counter);
    state.seq.receipt = counter + 1;
    const donation = {
      id: uid("d"),
      no: no,
      memberId: valueOf(host, "dMem"),
      donor: trimmed(valueOf(host, "dName")),
      type: valueOf(host, "dType"),
      amount: amount,
      method: valueOf(host, "dMethod"),
      date: valueOf(host, "dDate") || todayISO(),
      note: trimmed(valueOf(host, "dNote")),
    };
    state.donations.push(donation);
    if (!save()) {
      // Withdraw the record and the counter step, so a second press cannot make a second donation.
      removeRecord(state.donations, donation);
      state.seq.receipt = counterBefore;
      return;
    }
    closeSheet();
    toast("اتسجل التبرع — " + no);
    route("donations");
  }

  ACTIONS.delDon = function (element) {
    const id = element.getAttribute("data-id");
    if (!confirm("حذف التبرع؟")) return;
    state.donations = state.donations.filter(function (donation) {
      return donation.id !== id;
    });
    save();
    render();
  };

  /* ---------- printing ---------- */

  function printDoc(html) {
    const area = document.getElementById("printArea");
    if (!area) return;
    area.innerHTML = '<div class="printdoc">' + html + "</div>";
    setTimeout(function () {
      window.print();
    }, 60);
  }

  function docHead(title, sub) {
    const church = state.church || {};
    const contact = text(church.phone) + (church.address ? " — " + text(church.address) : "");
    return (
      '<div class="ph">' +
      "<div><h2>" +
      esc(church.name || APP.name) +
      "</h2>" +
      '<div style="min-height:1.3em">' +
      esc(church.tagline) +
      "</div>" +
      (church.priest ? "<div>" + esc(church.priest) + "</div>" : "") +
      '<div style="min-height:1.3em">' +
      esc(contact) +
      "</div></div>" +
      '<div style="text-align:left"><div class="b">' +
      esc(title) +
      "</div><div>" +
      esc(sub) +
      "</div></div>" +
      "</div>"
    );
  }

  function docFootHTML(signature) {
    return (
      '<div class="foot"><span>' +
      esc(signature) +
      SIGNATURE_DOTS +
      "</span><span>" +
      esc((state.church || {}).footer) +
      "</span></div>"
    );
  }

  const PRINT_MARK = { p: "حاضر", a: "غايب", e: "بعذر" };

  function printAttendance(meeting) {
    const roster = groupMembers(meeting.type, meeting.groupId);
    const stats = attStats(meeting);
    const marks = meeting.att || {};
    const rows = roster
      .map(function (member, index) {
        return (
          "<tr><td>" +
          (index + 1) +
          "</td><td>" +
          esc(member.name) +
          "</td><td>" +
          esc(member.phone || "—") +
          "</td><td>" +
          esc(PRINT_MARK[marks[member.id]] || "—") +
          "</td></tr>"
        );
      })
      .join("");
    const html =
      docHead(
        "كشف حضور",
        text(meeting.type) + " — " + groupName(meeting) + " · " + fmtDate(meeting.date),
      ) +
      "<table><thead><tr><th>#</th><th>الاسم</th><th>الموبايل</th><th>الحالة</th></tr></thead><tbody>" +
      rows +
      "</tbody></table>" +
      "<p><b>حاضر:</b> " +
      stats.p +
      " · <b>غايب:</b> " +
      stats.a +
      " · <b>بعذر:</b> " +
      stats.e +
      " · <b>النسبة:</b> " +
      stats.pct +
      "%</p>" +
      (meeting.notes ? "<p>" + esc(meeting.notes) + "</p>" : "") +
      docFootHTML("توقيع الخادم: ");
    printDoc(html);
  }

  function printReceipt(donation) {
    const rows = [
      ["المتبرع", esc(donorShown(donation))],
      ["نوع التبرع", esc(donation.type)],
      ["المبلغ", '<b style="font-size:1.2em">' + esc(money(donation.amount)) + "</b>"],
      ["طريقة الدفع", esc(donation.method)],
    ];
    if (donation.note) rows.push(["ملاحظة", esc(donation.note)]);
    const html =
      docHead("إيصال تبرع", "رقم " + (donation.no || "—") + " · " + fmtDate(donation.date)) +
      "<table><tbody>" +
      rows
        .map(function (row) {
          return '<tr><th style="width:35%">' + row[0] + "</th><td>" + row[1] + "</td></tr>";
        })
        .join("") +
      "</tbody></table>" +
      docFootHTML("توقيع المستلم: ");
    printDoc(html);
  }

  ACTIONS.printAtt = function (element) {
    const meeting = meetOf(element.getAttribute("data-id"));
    if (meeting) printAttendance(meeting);
  };

  ACTIONS.printDon = function (element) {
    const id = element.getAttribute("data-id");
    const donation = state.donations.find(function (record) {
      return record.id === id;
    });
    if (donation) printReceipt(donation);
  };

  /* ---------- members ---------- */

  // Same result as filtering and sorting at every call: substring match on name or phone as
  // stored, then Arabic collation with equal names kept in stored order (the sort is stable).
  function membersMatching(query) {
    const q = trimmed(query);
    const list = q
      ? state.members.filter(function (member) {
          return text(member.name).indexOf(q) >= 0 || text(member.phone).indexOf(q) >= 0;
        })
      : state.members.slice();
    return list.sort(function (a, b) {
      return AR_COLLATOR.compare(text(a.name), text(b.name));
    });
  }

  function groupShown(member) {
    const cls = member.classId ? clsOf(member.classId) : null;
    if (cls) return text(cls.name);
    const family = member.familyId ? famOf(member.familyId) : null;
    return family ? text(family.name) : "";
  }

  // The meetings whose roster holds each member, newest first. Rosters come from groupMembers, once
  // per distinct group rather than once per meeting and member, so a list of 2,000 members with
  // their absence streaks stays fast while giving the same figures as memberMeetings/absenceStreak.
  function meetingIndex() {
    const meetings = state.meetings.length ? lastMeetings(state.meetings.length) : [];
    const rosters = new Map();
    const rosterOf = meetings.map(function (meeting) {
      const key =
        text(meeting.type) +
        "\u0001" +
        (meeting.groupId === undefined ? "\u0002" : text(meeting.groupId));
      let roster = rosters.get(key);
      if (!roster) {
        roster = new Set(groupMembers(meeting.type, meeting.groupId));
        rosters.set(key, roster);
      }
      return roster;
    });
    return {
      meetingsOf: function (member, limit) {
        const found = [];
        for (let i = 0; i < meetings.length && found.length < limit; i++) {
          if (rosterOf[i].has(member)) found.push(meetings[i]);
        }
        return found;
      },
      streakOf: function (member) {
        let streak = 0;
        for (let i = 0; i < meetings.length; i++) {
          if (!rosterOf[i].has(member)) continue;
          const mark = (meetings[i].att || {})[member.id];
          if (mark === "p") break;
          if (mark === "a") streak++;
        }
        return streak;
      },
    };
  }

  // Beyond the first rows the list arrives in slices after the drawing, as attendance's long lists do:
  // parsing the markup of 2,000 rows alone took most of a 50 ms drawing.
  function memberListHTML(list) {
    if (!list.length) return emptyHTML("users", "مفيش مخدومين");
    const index = meetingIndex();
    return slicedRows(
      list,
      function (member) {
        const streak = index.streakOf(member);
        const group = groupShown(member);
        return (
          '<div class="item lazy-row tap" data-act="openMember" data-id="' +
          esc(member.id) +
          '">' +
          '<div class="row between"><div class="t grow ellip">' +
          esc(member.name) +
          "</div>" +
          (streak >= 2
            ? badgeHTML("canceled", "غايب " + streak)
            : '<span class="xs muted">' + esc(member.gender) + "</span>") +
          '</div><div class="s">' +
          (group ? esc(group) + " · " : "") +
          (member.phone ? esc(member.phone) : "بدون رقم") +
          "</div></div>"
        );
      },
      104,
    );
  }

  SCREENS.members = function () {
    return (
      pageHeadHTML({
        back: "more",
        title: "المخدومين",
        sub: state.members.length + " مخدوم",
        action: addButtonHTML("editMember", "مخدوم"),
      }) +
      '<div class="field"><input class="inp" id="mSearch" placeholder="دور بالاسم أو الموبايل…" value="' +
      esc(UI.mSearch) +
      '"></div>' +
      '<div class="list" id="mList">' +
      memberListHTML(membersMatching(UI.mSearch)) +
      "</div>"
    );
  };

  function fstatBadgeHTML(status) {
    const key = Object.prototype.hasOwnProperty.call(FSTAT, status) ? status : "open";
    const entry = FSTAT[key];
    return badgeHTML(entry.badge, entry.label);
  }

  SCREENS.member = function (args) {
    const member = mem(args && args.id);
    if (!member) return emptyHTML("users", "المخدوم مش موجود");
    const cls = member.classId ? clsOf(member.classId) : null;
    const family = member.familyId ? famOf(member.familyId) : null;
    const sub = cls ? "فصل " + text(cls.name) : family ? text(family.name) : "—";
    const index = meetingIndex();
    const streak = index.streakOf(member);
    const donations = state.donations.filter(function (donation) {
      return donation.memberId === member.id;
    });
    const followups = state.followups.filter(function (followup) {
      return followup.memberId === member.id;
    });

    let html = pageHeadHTML({
      back: "members",
      title: text(member.name),
      sub: sub,
      action:
        '<button class="btn-ic" data-act="editMember" data-id="' +
        esc(member.id) +
        '">' +
        icon("edit") +
        "</button>",
    });

    html +=
      '<div class="card"><div class="row"><div class="avat">' +
      esc(initials(member.name)) +
      "</div>" +
      '<div class="grow"><div class="b">' +
      esc(member.name) +
      '</div><div class="small muted">' +
      esc(member.gender) +
      (member.birth ? " · " + esc(fmtDate(member.birth)) : "") +
      "</div></div>";
    if (member.phone) {
      html +=
        '<a class="btn-ic" style="border-radius:50%" href="tel:' +
        esc(digits(member.phone)) +
        '" title="اتصال">' +
        icon("phone") +
        "</a>" +
        '<a class="btn-ic" style="border-radius:50%" href="https://wa.me/' +
        esc(waNum(member.phone)) +
        '" target="_blank" rel="noopener noreferrer" title="واتساب">' +
        icon("wa") +
        "</a>";
    }
    html += "</div>";
    if (member.address) html += '<div class="small mt8">' + esc(member.address) + "</div>";
    if (member.notes)
      html += '<div class="small mt8" style="white-space:pre-line">' + esc(member.notes) + "</div>";
    html +=
      '<div class="sep"></div>' +
      '<div class="row between"><span class="muted">غياب متتالي</span><b>' +
      streak +
      " مرات</b></div>" +
      '<div class="row between"><span class="muted">إجمالي تبرعاته</span><b>' +
      esc(money(donTotal(donations))) +
      "</b></div>" +
      "</div>";

    const recent = index.meetingsOf(member, 6);
    html +=
      '<div class="card"><div class="card-h"><div class="card-t">آخر حضور</div>' +
      '<button class="card-a" data-act="newFollow" data-id="' +
      esc(member.id) +
      '">' +
      icon("plus") +
      "افتقاد</button></div>";
    if (!recent.length) {
      html += '<div class="muted small">مفيش اجتماعات مسجلة ليه</div>';
    } else {
      html += recent
        .map(function (meeting) {
          const badge = MARK_BADGE[(meeting.att || {})[member.id]] || NO_MARK_BADGE;
          return (
            '<div class="row between setrow"><div class="grow"><div class="b">' +
            esc(meeting.type) +
            " — " +
            esc(groupName(meeting)) +
            '</div><div class="xs muted">' +
            esc(fmtDay(meeting.date)) +
            "</div></div>" +
            badgeHTML(badge[1], badge[0]) +
            "</div>"
          );
        })
        .join("");
    }
    html += "</div>";

    html += '<div class="card"><div class="card-h"><div class="card-t">افتقاد</div></div>';
    html += followups.length
      ? followups
          .map(function (followup) {
            return (
              '<div class="row between setrow tap" data-act="openFollow" data-id="' +
              esc(followup.id) +
              '">' +
              '<div class="grow"><div class="b">' +
              esc(followup.reason) +
              '</div><div class="xs muted">' +
              esc(fmtDate(followup.openedAt)) +
              "</div></div>" +
              fstatBadgeHTML(followup.status) +
              "</div>"
            );
          })
          .join("")
      : '<div class="muted small">مفيش افتقاد</div>';
    html += "</div>";

    html += '<div class="card"><div class="card-h"><div class="card-t">تبرعاته</div></div>';
    html += donations.length
      ? donations
          .map(function (donation) {
            return (
              '<div class="row between setrow"><span>' +
              esc(donation.type) +
              " · " +
              esc(fmtDate(donation.date)) +
              "</span><b>" +
              esc(money(donation.amount)) +
              "</b></div>"
            );
          })
          .join("")
      : '<div class="muted small">مفيش تبرعات</div>';
    html += "</div>";

    if (isAdmin()) {
      html +=
        '<div class="card"><button class="btn danger-soft block" data-act="delMember" data-id="' +
        esc(member.id) +
        '">' +
        icon("trash") +
        "حذف المخدوم</button></div>";
    }
    return html;
  };

  ACTIONS.openMember = function (element) {
    route("member", { id: element.getAttribute("data-id") });
  };

  ACTIONS.editMember = function (element) {
    const id = element.getAttribute("data-id");
    const member = id ? mem(id) : null;
    const m = member || {};
    const body =
      fieldHTML("الاسم", inputHTML("mName", m.name, { hint: member ? "" : "الاسم بالكامل" })) +
      pairHTML(
        fieldHTML(
          "الموبايل",
          inputHTML("mPhone", m.phone, { type: "tel", num: true, extra: 'inputmode="tel"' }),
          "grow",
        ),
        fieldHTML(
          "مخدوم / مخدومة",
          selectHTML(
            "mGender",
            [
              ["مخدوم", "مخدوم"],
              ["مخدومة", "مخدومة"],
            ],
            m.gender,
          ),
          "grow",
        ),
      ) +
      fieldHTML("تاريخ الميلاد", inputHTML("mBirth", m.birth, { type: "date", num: true })) +
      pairHTML(
        fieldHTML(
          "الأسرة",
          selectHTML("mFam", recordChoices(state.families, "—"), text(m.familyId)),
          "grow",
        ),
        fieldHTML(
          "فصل مدارس أحد",
          selectHTML("mCls", recordChoices(state.classes, "—"), text(m.classId)),
          "grow",
        ),
      ) +
      fieldHTML("العنوان", inputHTML("mAddr", m.address)) +
      fieldHTML("ملاحظات", '<textarea class="inp" id="mNotes">' + esc(m.notes) + "</textarea>");
    openSheet(
      member ? "تعديل مخدوم" : "مخدوم جديد",
      body,
      function (host) {
        const button = $("#mSave", host);
        if (button)
          button.addEventListener("click", function () {
            saveMember(host, member ? id : "");
          });
      },
      sheetActionsHTML("mSave", "حفظ"),
    );
  };

  function saveMember(host, id) {
    const name = trimmed(valueOf(host, "mName"));
    if (!name) {
      toast("اكتب الاسم", true);
      return;
    }
    const values = {
      name: name,
      phone: trimmed(valueOf(host, "mPhone")),
      gender: valueOf(host, "mGender"),
      birth: valueOf(host, "mBirth"),
      familyId: valueOf(host, "mFam"),
      classId: valueOf(host, "mCls"),
      address: trimmed(valueOf(host, "mAddr")),
      notes: trimmed(valueOf(host, "mNotes")),
    };
    // Looked up at the press, so a copy that a sync run brought meanwhile is the one changed.
    const existing = id ? mem(id) : null;
    saveEntry(state.members, existing, values, function () {
      return Object.assign({ id: uid("m"), at: Date.now() }, values);
    });
  }

  // Shared tail of the member, servant, family and class sheets.
  function saveEntry(list, existing, values, makeNew) {
    let added = null;
    if (existing) {
      Object.assign(existing, values);
    } else {
      added = makeNew();
      list.push(added);
    }
    if (!save()) {
      // A new record is withdrawn so that pressing save again never makes a second one.
      if (added) removeRecord(list, added);
      return;
    }
    closeSheet();
    toast("اتحفظ");
    render();
  }

  ACTIONS.delMember = function (element) {
    const id = element.getAttribute("data-id");
    if (!confirm("حذف المخدوم وكل سجله؟")) return;
    state.members = state.members.filter(function (member) {
      return member.id !== id;
    });
    state.followups = state.followups.filter(function (followup) {
      return followup.memberId !== id;
    });
    state.donations.forEach(function (donation) {
      if (donation.memberId === id) donation.memberId = "";
    });
    state.meetings.forEach(function (meeting) {
      if (meeting.att && Object.prototype.hasOwnProperty.call(meeting.att, id))
        delete meeting.att[id];
    });
    save();
    toast("اتحذف");
    route("members");
  };

  /* ---------- servants, families and classes ---------- */

  function memberCounts(field) {
    const counts = new Map();
    state.members.forEach(function (member) {
      const key = member[field];
      counts.set(key, (counts.get(key) || 0) + 1);
    });
    return counts;
  }

  function listScreenHTML(options, items) {
    return (
      pageHeadHTML({
        back: "more",
        title: options.title,
        sub: options.list.length + options.unit,
        action: addButtonHTML(options.act, options.addLabel),
      }) +
      (options.list.length
        ? '<div class="list">' + options.list.map(items).join("") + "</div>"
        : emptyHTML(options.emptyIcon, options.empty))
    );
  }

  function listItemHTML(act, id, name, badge, line) {
    return (
      '<div class="item tap" data-act="' +
      act +
      '" data-id="' +
      esc(id) +
      '">' +
      '<div class="row between"><div class="t grow ellip">' +
      esc(name) +
      "</div>" +
      badge +
      "</div>" +
      '<div class="s">' +
      esc(line) +
      "</div></div>"
    );
  }

  SCREENS.servants = function () {
    return listScreenHTML(
      {
        title: "الخدام",
        unit: " خادم",
        act: "editServant",
        addLabel: "خادم",
        list: state.servants,
        empty: "ضيف خدام الخدمة",
        emptyIcon: "heart",
      },
      function (servant) {
        const cls = servant.classId ? clsOf(servant.classId) : null;
        const family = !cls && servant.familyId ? famOf(servant.familyId) : null;
        const group = cls ? text(cls.name) : family ? text(family.name) : "";
        return listItemHTML(
          "editServant",
          servant.id,
          servant.name,
          badgeHTML("sub", servant.role || "خادم"),
          (group ? group + " · " : "") + text(servant.phone),
        );
      },
    );
  };

  SCREENS.families = function () {
    const counts = memberCounts("familyId");
    return listScreenHTML(
      {
        title: "الأسر",
        unit: " أسرة",
        act: "editFamily",
        addLabel: "أسرة",
        list: state.families,
        empty: "ضيف أسر الخدمة",
        emptyIcon: "home2",
      },
      function (family) {
        const leader = family.servantId ? svt(family.servantId) : null;
        let line = text(family.day);
        if (family.time) line += " · " + text(family.time);
        if (leader) line += " · " + text(leader.name);
        return listItemHTML(
          "editFamily",
          family.id,
          family.name,
          badgeHTML("new", (counts.get(family.id) || 0) + " مخدوم"),
          line,
        );
      },
    );
  };

  SCREENS.classes = function () {
    const counts = memberCounts("classId");
    return listScreenHTML(
      {
        title: "مدارس الأحد",
        unit: " فصل",
        act: "editClass",
        addLabel: "فصل",
        list: state.classes,
        empty: "ضيف فصول مدارس الأحد",
        emptyIcon: "book",
      },
      function (cls) {
        const servant = cls.servantId ? svt(cls.servantId) : null;
        const parts = [text(cls.stage)];
        if (cls.day) parts.push(text(cls.day));
        if (cls.time) parts.push(text(cls.time));
        if (servant) parts.push(text(servant.name));
        if (cls.room) parts.push(text(cls.room));
        return listItemHTML(
          "editClass",
          cls.id,
          cls.name,
          badgeHTML("new", (counts.get(cls.id) || 0) + " مخدوم"),
          parts.join(" · "),
        );
      },
    );
  };

  function entrySheet(element, list, titles, body, saveId, read, prefix) {
    const id = element.getAttribute("data-id");
    const entry = id
      ? list.find(function (record) {
          return record.id === id;
        }) || null
      : null;
    openSheet(
      entry ? titles[0] : titles[1],
      body(entry || {}, !entry),
      function (host) {
        const button = $("#" + saveId, host);
        if (!button) return;
        button.addEventListener("click", function () {
          const values = read(host);
          if (!values) return;
          const current = entry
            ? list.find(function (record) {
                return record.id === id;
              }) || null
            : null;
          saveEntry(list, current, values, function () {
            return Object.assign({ id: uid(prefix) }, values);
          });
        });
      },
      sheetActionsHTML(saveId, "حفظ"),
    );
  }

  function namedValues(host, nameId, emptyMessage, read) {
    const name = trimmed(valueOf(host, nameId));
    if (!name) {
      toast(emptyMessage, true);
      return null;
    }
    return Object.assign({ name: name }, read());
  }

  function dayChoices() {
    return plainChoices(AR_D);
  }

  ACTIONS.editServant = function (element) {
    entrySheet(
      element,
      state.servants,
      ["تعديل خادم", "خادم جديد"],
      function (servant) {
        return (
          fieldHTML("الاسم", inputHTML("sName", servant.name)) +
          fieldHTML(
            "الموبايل",
            inputHTML("sPhone", servant.phone, {
              type: "tel",
              num: true,
              extra: 'inputmode="tel"',
            }),
          ) +
          fieldHTML("الدور", selectHTML("sRole", plainChoices(SERVANT_ROLES), text(servant.role))) +
          fieldHTML(
            "الأسرة",
            selectHTML("sFam", recordChoices(state.families, "—"), text(servant.familyId)),
          ) +
          fieldHTML(
            "الفصل",
            selectHTML("sCls", recordChoices(state.classes, "—"), text(servant.classId)),
          )
        );
      },
      "sSave",
      function (host) {
        return namedValues(host, "sName", "اكتب الاسم", function () {
          return {
            phone: trimmed(valueOf(host, "sPhone")),
            role: valueOf(host, "sRole"),
            familyId: valueOf(host, "sFam"),
            classId: valueOf(host, "sCls"),
          };
        });
      },
      "sv",
    );
  };

  ACTIONS.editFamily = function (element) {
    entrySheet(
      element,
      state.families,
      ["تعديل أسرة", "أسرة جديدة"],
      function (family, isNew) {
        return (
          fieldHTML(
            "اسم الأسرة",
            inputHTML("fName", family.name, { hint: isNew ? "أسرة مارجرجس" : "" }),
          ) +
          fieldHTML("يوم الاجتماع", selectHTML("fDay", dayChoices(), text(family.day))) +
          fieldHTML("الميعاد", inputHTML("fTime", family.time, { hint: "6:00 م" })) +
          fieldHTML(
            "مسؤول الأسرة",
            selectHTML("fSv", recordChoices(state.servants, "—"), text(family.servantId)),
          ) +
          fieldHTML("ملاحظات", inputHTML("fNotes", family.notes))
        );
      },
      "fSave",
      function (host) {
        return namedValues(host, "fName", "اكتب اسم الأسرة", function () {
          return {
            day: valueOf(host, "fDay"),
            time: trimmed(valueOf(host, "fTime")),
            servantId: valueOf(host, "fSv"),
            notes: trimmed(valueOf(host, "fNotes")),
          };
        });
      },
      "fam",
    );
  };

  ACTIONS.editClass = function (element) {
    entrySheet(
      element,
      state.classes,
      ["تعديل فصل", "فصل جديد"],
      function (cls) {
        return (
          fieldHTML("اسم الفصل", inputHTML("cName", cls.name, { hint: "ثالثة إعدادي" })) +
          fieldHTML(
            "المرحلة",
            selectHTML("cStage", plainChoices((state.settings || {}).stages), text(cls.stage)),
          ) +
          pairHTML(
            fieldHTML("اليوم", selectHTML("cDay", dayChoices(), text(cls.day)), "grow"),
            fieldHTML("الميعاد", inputHTML("cTime", cls.time, { hint: "9:00 ص" }), "grow"),
          ) +
          fieldHTML("الفصل / القاعة", inputHTML("cRoom", cls.room)) +
          fieldHTML(
            "الخادم المسؤول",
            selectHTML("cSv", recordChoices(state.servants, "—"), text(cls.servantId)),
          )
        );
      },
      "cSave",
      function (host) {
        return namedValues(host, "cName", "اكتب اسم الفصل", function () {
          return {
            stage: valueOf(host, "cStage"),
            day: valueOf(host, "cDay"),
            time: trimmed(valueOf(host, "cTime")),
            room: trimmed(valueOf(host, "cRoom")),
            servantId: valueOf(host, "cSv"),
          };
        });
      },
      "cl",
    );
  };

  /* ---------- reports ---------- */

  function monthWindow() {
    const months = [];
    for (let k = 5; k >= 0; k--) {
      const day = new Date();
      day.setDate(1); // before moving back, so the 31st never spills into the next month
      day.setMonth(day.getMonth() - k);
      months.push(todayISO(day).slice(0, 7));
    }
    return months;
  }

  function barRowHTML(label, percent, value) {
    return (
      '<div class="row" style="margin:6px 0"><span class="xs b" style="min-width:58px">' +
      esc(label) +
      "</span>" +
      '<div class="progress grow"><i style="width:' +
      percent +
      '%"></i></div>' +
      '<span class="xs b" style="min-width:44px;text-align:left">' +
      esc(value) +
      "</span></div>"
    );
  }

  function countRowHTML(label, value) {
    return (
      '<div class="row between" style="padding:4px 0"><span>' +
      esc(label) +
      "</span><b>" +
      esc(value) +
      "</b></div>"
    );
  }

  function cardHTML(title, inner) {
    return (
      '<div class="card"><div class="card-h"><div class="card-t">' +
      esc(title) +
      "</div></div>" +
      inner +
      "</div>"
    );
  }

  SCREENS.reports = function () {
    const window6 = lastMeetings(6).slice().reverse();
    const percents = window6.map(function (meeting) {
      return attStats(meeting).pct;
    });
    const mean = percents.length
      ? Math.floor(
          percents.reduce(function (a, b) {
            return a + b;
          }, 0) /
            percents.length +
            0.5,
        )
      : 0;
    const openCases = state.followups.filter(function (followup) {
      return followup.status !== "done";
    }).length;
    const thisMonth = todayISO().slice(0, 7);
    const months = monthWindow().map(function (month) {
      return [month, donTotal(monthDons(month))];
    });
    const scale = Math.max(
      1,
      Math.max.apply(
        null,
        months.map(function (entry) {
          return entry[1];
        }),
      ),
    );

    let html = pageHeadHTML({ back: "more", title: "التقارير", sub: "حضور وافتقاد وعطاء" });
    html +=
      '<div class="stats">' +
      '<div class="stat b1"><div class="lbl">المخدومين</div><div class="val">' +
      state.members.length +
      "</div>" +
      '<div class="sub">' +
      state.families.length +
      " أسرة · " +
      state.classes.length +
      " فصل</div></div>" +
      '<div class="stat b2"><div class="lbl">متوسط الحضور</div><div class="val">' +
      mean +
      "%</div>" +
      '<div class="sub">آخر ' +
      window6.length +
      " اجتماع</div></div>" +
      '<div class="stat b4"><div class="lbl">افتقاد مفتوح</div><div class="val">' +
      openCases +
      "</div>" +
      '<div class="sub">' +
      lateFollows().length +
      " متأخر</div></div>" +
      '<div class="stat b3"><div class="lbl">تبرعات الشهر</div><div class="val" style="font-size:16px">' +
      esc(money(donTotal(monthDons(thisMonth)))) +
      "</div></div>" +
      "</div>";

    html += cardHTML(
      "نسبة الحضور",
      window6.length
        ? window6
            .map(function (meeting, i) {
              return barRowHTML(fmtDate(meeting.date).slice(0, 6), percents[i], percents[i] + "%");
            })
            .join("")
        : '<div class="muted small">مفيش اجتماعات</div>',
    );

    html += cardHTML(
      "التبرعات آخر ٦ شهور",
      months
        .map(function (entry) {
          return barRowHTML(entry[0], Math.round((entry[1] / scale) * 100), fmtQ(entry[1]));
        })
        .join(""),
    );

    html += cardHTML(
      "الافتقاد حسب الحالة",
      FSTAT_KEYS.map(function (key) {
        const count = state.followups.filter(function (followup) {
          return followup.status === key;
        }).length;
        return countRowHTML(FSTAT[key].label, count);
      }).join(""),
    );

    const classCounts = memberCounts("classId");
    html += cardHTML(
      "الحضور حسب الفصل",
      state.classes
        .map(function (cls) {
          return countRowHTML(cls.name, (classCounts.get(cls.id) || 0) + " مخدوم");
        })
        .join(""),
    );
    return html;
  };

  /* ---------- more and settings ---------- */

  SCREENS.more = function () {
    const admin = isAdmin();
    const church = state.church || {};
    const rows = MORE.filter(function (entry) {
      return admin || !entry.admin;
    })
      .map(function (entry) {
        return (
          '<button class="setrow" data-act="go" data-screen="' +
          esc(entry.screen) +
          '">' +
          '<span class="btn-ic">' +
          icon(entry.icon) +
          "</span>" +
          '<span class="grow"><b>' +
          esc(entry.label) +
          '</b><div class="xs muted">' +
          esc(entry.sub) +
          "</div></span>" +
          icon("back") +
          "</button>"
        );
      })
      .join("");
    return (
      '<div class="page-head"><div class="grow"><div class="page-title">المزيد</div>' +
      '<div class="page-sub">' +
      esc(church.name || APP.name) +
      " · إصدار " +
      esc(APP.ver) +
      "</div></div></div>" +
      '<div class="card">' +
      rows +
      "</div>" +
      '<div class="card"><button class="setrow" data-act="logout"><span class="btn-ic">' +
      icon("logout") +
      "</span>" +
      '<span class="grow"><b>تسجيل خروج</b><div class="xs muted">' +
      (admin ? "أمين الخدمة" : "خادم / خادمة") +
      "</div></span></button></div>"
    );
  };

  function listText(list) {
    return (Array.isArray(list) ? list : []).join("، ");
  }

  function readListText(value) {
    return text(value)
      .split(/[,،]/)
      .map(function (piece) {
        return piece.trim();
      })
      .filter(Boolean);
  }

  SCREENS.settings = function () {
    const church = state.church || {};
    const settings = state.settings || {};
    return (
      pageHeadHTML({ back: "more", title: "الإعدادات", sub: "بيانات الخدمة والنسخة" }) +
      cardHTML(
        "بيانات الخدمة",
        fieldHTML("اسم الخدمة", inputHTML("cName2", church.name)) +
          fieldHTML("الوصف", inputHTML("cTag", church.tagline)) +
          fieldHTML("كاهن الكنيسة", inputHTML("cPriest", church.priest, { hint: "أبونا …" })) +
          fieldHTML(
            "تليفون الخدمة",
            inputHTML("cPhone", church.phone, { type: "tel", num: true }),
          ) +
          fieldHTML("العنوان", inputHTML("cAddr", church.address)) +
          fieldHTML("تذييل الكشوف والإيصالات", inputHTML("cFooter", church.footer)) +
          '<button class="btn block" data-act="saveChurch">حفظ البيانات</button>',
      ) +
      cardHTML(
        "إعدادات الافتقاد والتبرعات",
        fieldHTML(
          "حد الغياب للتنبيه",
          inputHTML("stAbs", num(settings.absentThreshold), {
            type: "number",
            num: true,
            extra: 'min="1" max="12"',
          }),
        ) +
          fieldHTML("العملة", inputHTML("stCur", settings.currency)) +
          fieldHTML(
            "أسباب الافتقاد (بالفاصلة)",
            inputHTML("stReasons", listText(settings.reasons)),
          ) +
          fieldHTML("أنواع التبرعات (بالفاصلة)", inputHTML("stDon", listText(settings.donTypes))) +
          '<button class="btn block" data-act="saveChurchDefaults">حفظ الإعدادات</button>',
      ) +
      cardHTML(
        "البيانات والنسخة",
        '<div class="row"><button class="btn ghost grow" data-act="backup">' +
          icon("download") +
          "نسخة احتياطية</button>" +
          '<button class="btn ghost grow" data-act="restore">' +
          icon("upload") +
          "استرجاع</button></div>" +
          '<div class="xs muted mt8">النسخة الاحتياطية ملف على جهازك — اعمله كل فترة عشان متضيعش بيانات الخدمة.</div>',
      )
    );
  };

  ACTIONS.saveChurch = function () {
    const church = state.church;
    const name = trimmed(valueOf(document, "cName2"));
    if (name) church.name = name;
    church.tagline = trimmed(valueOf(document, "cTag"));
    church.priest = trimmed(valueOf(document, "cPriest"));
    church.phone = trimmed(valueOf(document, "cPhone"));
    church.address = trimmed(valueOf(document, "cAddr"));
    church.footer = trimmed(valueOf(document, "cFooter"));
    save();
    toast("اتحفظت البيانات ✓");
    render();
  };

  ACTIONS.saveChurchDefaults = function () {
    const settings = state.settings;
    let threshold = num(valueOf(document, "stAbs"));
    if (threshold === 0) threshold = 3;
    if (threshold < 1) threshold = 1;
    settings.absentThreshold = threshold;
    settings.currency = trimmed(valueOf(document, "stCur")) || DEFAULT_CURRENCY;
    const reasons = readListText(valueOf(document, "stReasons"));
    if (reasons.length) settings.reasons = reasons;
    const types = readListText(valueOf(document, "stDon"));
    if (types.length) settings.donTypes = types;
    save();
    toast("اتحفظت الإعدادات ✓");
    render();
  };

  ACTIONS.backup = function () {
    const blob = new Blob([JSON.stringify(state)], { type: "application/json" });
    const address = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = address;
    link.download = "ostira-backup-" + todayISO() + ".json";
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function () {
      URL.revokeObjectURL(address);
    }, 1000);
    toast("اتعملت النسخة الاحتياطية");
  };

  function isValidBackup(value) {
    return (
      value !== null && typeof value === "object" && !Array.isArray(value) && Boolean(value.church)
    );
  }

  function restoreFromText(content) {
    let parsed;
    try {
      parsed = JSON.parse(content);
    } catch (error) {
      parsed = null;
    }
    if (!isValidBackup(parsed)) {
      toast("الملف مش صالح", true);
      return;
    }
    state = completeState(parsed);
    save();
    toast("اتسترجع البيانات ✓");
    route("home");
  }

  ACTIONS.restore = function () {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = "application/json,.json";
    input.style.display = "none";
    document.body.appendChild(input);
    const done = function () {
      input.remove();
    };
    input.addEventListener("cancel", done);
    input.addEventListener("change", function () {
      const file = input.files && input.files[0];
      done();
      if (!file) return;
      file.text().then(restoreFromText, function () {
        toast("الملف مش صالح", true);
      });
    });
    input.click();
  };

  window.printDoc = printDoc;
  window.docHead = docHead;
  window.memberListHTML = memberListHTML;
})();
