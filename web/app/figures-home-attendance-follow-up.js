/* ==== derived figures, home, attendance, follow-up ==== */

(function () {
  // Private helpers stay inside this closure; the derived figures and the case sheet, which
  // other screens call by name, are put on the window at the end.

  var MT_CLASS = "مدارس أحد";
  var MT_FAMILY = "اجتماع أسرة";
  var MT_LITURGY = "قداس";
  var ABSENCE_REASON = "غياب متكرر";

  // Lookups scan the collection each time: the record changes under every screen and
  // there is nothing to invalidate.
  function firstWithId(list, id) {
    for (var i = 0; i < list.length; i++) {
      var r = list[i];
      if (r && r.id === id) return r;
    }
    return null;
  }
  function mem(id) {
    return firstWithId(state.members, id);
  }
  function svt(id) {
    return firstWithId(state.servants, id);
  }
  function famOf(id) {
    return firstWithId(state.families, id);
  }
  function clsOf(id) {
    return firstWithId(state.classes, id);
  }
  function meetOf(id) {
    return firstWithId(state.meetings, id);
  }
  function caseOf(id) {
    return firstWithId(state.followups, id);
  }

  // A missing reference field is the same as an empty one.
  function refText(value) {
    return value === undefined || value === null ? "" : value;
  }
  function dateText(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  function ownMark(meeting, memberId) {
    var att = meeting && meeting.att;
    if (!att || typeof att !== "object") return "";
    return hasOwn(att, memberId) ? att[memberId] : "";
  }

  function onRoster(meeting, member) {
    if (meeting.type === MT_FAMILY) return refText(member.familyId) === refText(meeting.groupId);
    if (meeting.type === MT_CLASS) return refText(member.classId) === refText(meeting.groupId);
    return true;
  }

  function groupName(meeting) {
    if (meeting.type === MT_FAMILY) {
      var family = famOf(meeting.groupId);
      return family ? family.name : "أسرة";
    }
    var cls = clsOf(meeting.groupId);
    if (cls) return cls.name;
    return meeting.type === MT_LITURGY ? "الكنيسة" : "الخدمة";
  }

  function groupMembers(type, groupId) {
    var probe = { type: type, groupId: groupId };
    return state.members.filter(function (m) {
      return m && onRoster(probe, m);
    });
  }

  // Newest date first; Array.prototype.sort is stable, so one date keeps stored order.
  function byDateNewestFirst(a, b) {
    var x = dateText(a.date),
      y = dateText(b.date);
    return x < y ? 1 : x > y ? -1 : 0;
  }
  function meetingsNewestFirst() {
    return state.meetings.filter(Boolean).sort(byDateNewestFirst);
  }

  function lastMeetings(n) {
    return meetingsNewestFirst().slice(0, n || 3);
  }

  function memberMeetings(id) {
    var member = mem(id);
    if (!member) return [];
    return state.meetings
      .filter(function (mt) {
        return mt && onRoster(mt, member);
      })
      .sort(byDateNewestFirst);
  }

  // Figures of many meetings from one pass over the members and one over each meeting's
  // marks, instead of building every roster: the meeting list would otherwise cost
  // meetings x members.
  function attStatsMany(meetings) {
    return meetings.map(rosterCounter());
  }

  // Counts the members once per family and class, so each meeting's figures then cost only a
  // pass over its own marks.
  function rosterCounter() {
    var members = state.members;
    var byId = new Map();
    var dupes = new Map();
    var perFamily = new Map();
    var perClass = new Map();
    var everyone = 0;
    for (var i = 0; i < members.length; i++) {
      var m = members[i];
      if (!m) continue;
      everyone++;
      // Records sharing an id are each on the roster; they are rare, so they wait in a side list.
      if (!byId.has(m.id)) byId.set(m.id, m);
      else if (dupes.has(m.id)) dupes.get(m.id).push(m);
      else dupes.set(m.id, [m]);
      var f = refText(m.familyId),
        c = refText(m.classId);
      perFamily.set(f, (perFamily.get(f) || 0) + 1);
      perClass.set(c, (perClass.get(c) || 0) + 1);
    }
    return function (mt) {
      var stats = { p: 0, a: 0, e: 0, total: 0, pct: 0 };
      var group = refText(mt.groupId);
      if (mt.type === MT_FAMILY) stats.total = perFamily.get(group) || 0;
      else if (mt.type === MT_CLASS) stats.total = perClass.get(group) || 0;
      else stats.total = everyone;
      var att = mt.att && typeof mt.att === "object" ? mt.att : {};
      var keys = Object.keys(att);
      for (var k = 0; k < keys.length; k++) {
        var mark = att[keys[k]];
        if (mark !== "p" && mark !== "a" && mark !== "e") continue;
        var holder = byId.get(keys[k]);
        if (!holder) continue;
        if (onRoster(mt, holder)) stats[mark]++;
        var more = dupes.size ? dupes.get(keys[k]) : null;
        if (more) for (var h = 0; h < more.length; h++) if (onRoster(mt, more[h])) stats[mark]++;
      }
      stats.pct = stats.total ? Math.round((100 * stats.p) / stats.total) : 0;
      return stats;
    };
  }
  function attStats(meeting) {
    return attStatsMany([meeting])[0];
  }

  // Streaks of the given member ids (every member when none are given) in one pass over the
  // meetings, newest first, stopping for each member at its first present mark and for the
  // whole walk once every member has stopped. Each member's roster test uses its first record,
  // as absenceStreak(id) does.
  var FEW_MEMBERS = 16;
  function absenceStreaks(ids) {
    var few = !!ids && ids.length <= FEW_MEMBERS;
    var first = new Map();
    if (!few)
      state.members.forEach(function (m) {
        if (m && !first.has(m.id)) first.set(m.id, m);
      });
    var track = new Map();
    (ids || Array.from(first.keys())).forEach(function (id) {
      if (track.has(id)) return;
      var member = few ? mem(id) : first.get(id);
      if (member) track.set(id, { member: member, count: 0, done: false });
    });
    var entries = Array.from(track.values());
    var open = entries.length;
    var ordered = open ? meetingsNewestFirst() : [];
    for (var n = 0; n < ordered.length && open > 0; n++) {
      var mt = ordered[n];
      var att = mt.att;
      if (!att || typeof att !== "object") continue;
      if (few) {
        for (var i = 0; i < entries.length; i++) {
          var one = entries[i];
          if (!one.done && hasOwn(att, one.member.id) && countMark(one, att[one.member.id], mt))
            open--;
        }
        continue;
      }
      var keys = Object.keys(att);
      for (var k = 0; k < keys.length; k++) {
        var entry = track.get(keys[k]);
        if (entry && !entry.done && countMark(entry, att[keys[k]], mt)) open--;
      }
    }
    var result = new Map();
    track.forEach(function (entry, id) {
      result.set(id, entry.count);
    });
    return result;
  }

  // Gives true when the mark ends the member's walk.
  function countMark(entry, mark, meeting) {
    if (mark !== "a" && mark !== "p") return false;
    if (!onRoster(meeting, entry.member)) return false;
    if (mark === "a") {
      entry.count++;
      return false;
    }
    entry.done = true;
    return true;
  }

  function absenceStreak(id) {
    return absenceStreaks([id]).get(id) || 0;
  }

  function openFollow(id) {
    return state.followups.filter(function (f) {
      return f && f.memberId === id && f.status !== "done";
    });
  }

  function followThreshold() {
    return num(state.settings.absentThreshold) || 3;
  }

  function needsFollow() {
    var threshold = followThreshold();
    var held = new Set();
    state.followups.forEach(function (f) {
      if (f && f.status !== "done") held.add(f.memberId);
    });
    var streaks = absenceStreaks();
    return state.members.filter(function (m) {
      return m && !held.has(m.id) && (streaks.get(m.id) || 0) >= threshold;
    });
  }

  function birthParts(birth) {
    var text = dateText(birth);
    var first = text.indexOf("-");
    var second = first < 0 ? -1 : text.indexOf("-", first + 1);
    return {
      month: first < 0 ? "" : text.slice(first + 1, first + 3),
      day: second < 0 ? "" : text.slice(second + 1, second + 3),
    };
  }

  function bdText(member) {
    if (!member || !member.birth) return "";
    var parts = dateText(member.birth).split("-");
    var monthName = AR_M[Number(parts[1]) - 1] || "";
    return num(parts[2]) + " " + monthName;
  }

  function birthdaysThisMonth() {
    var month = todayISO().slice(5, 7);
    return state.members
      .filter(function (m) {
        return m && m.birth && birthParts(m.birth).month === month;
      })
      .sort(function (a, b) {
        var x = birthParts(a.birth).day,
          y = birthParts(b.birth).day;
        return x < y ? -1 : x > y ? 1 : 0;
      });
  }

  function monthDons(month) {
    var prefix = String(month === undefined || month === null ? "" : month);
    return state.donations.filter(function (d) {
      return d && dateText(d.date).indexOf(prefix) === 0;
    });
  }

  function donTotal(list) {
    return sum(list, function (d) {
      return d && d.amount;
    });
  }

  function isLate(f, today) {
    return f.status !== "done" && !!f.nextAt && dateText(f.nextAt) < today;
  }
  function lateFollows() {
    var today = todayISO();
    return state.followups.filter(function (f) {
      return f && isLate(f, today);
    });
  }

  function pctStyle(pct) {
    return pct >= 70 ? "ready" : pct >= 40 ? "processing" : "canceled";
  }
  function pctBadge(pct) {
    return '<span class="badge ' + pctStyle(pct) + '">' + pct + "%</span>";
  }

  function caseState(status) {
    return hasOwn(FSTAT, status) ? status : "open";
  }
  function caseBadge(status) {
    var info = FSTAT[caseState(status)];
    return '<span class="badge ' + info.badge + '">' + esc(info.label) + "</span>";
  }

  function authorWord() {
    return isAdmin() ? "أمين الخدمة" : "خادم";
  }

  function newAbsenceCase(memberId, today) {
    return {
      id: uid("f"),
      memberId: memberId,
      reason: ABSENCE_REASON,
      status: "open",
      assignee: "",
      openedAt: today,
      lastAt: "",
      nextAt: addDays(today, 2),
      log: [],
    };
  }

  function emptyNote(iconName, text) {
    return '<div class="empty">' + icon(iconName) + "<div>" + esc(text) + "</div></div>";
  }

  function sheetButtons(cancelLabel, saveId, saveLabel) {
    return (
      '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">' +
      esc(cancelLabel) +
      '</button><button class="btn" id="' +
      saveId +
      '">' +
      esc(saveLabel) +
      "</button></div>"
    );
  }

  function optionsHTML(items, valueOf, labelOf, selected) {
    return items
      .map(function (item) {
        var value = valueOf(item);
        return (
          '<option value="' +
          esc(value) +
          '"' +
          (value === selected ? " selected" : "") +
          ">" +
          esc(labelOf(item)) +
          "</option>"
        );
      })
      .join("");
  }

  // Long lists: a drawing holds the first rows and a marker, and the remaining rows follow in
  // slices between tasks, so that a screen of 2,000 rows shows within a frame. The figures are
  // worked out with the drawing; only the row markup of later slices is written later. Each
  // drawing restarts the slices; a marker left by an earlier drawing is off the page and ends them.
  // Rows sit in blocks of 50 that the browser skips while off screen: blocks rather than single
  // rows keep the per-frame bookkeeping small, and small blocks keep the repaint of a mark small.
  var FIRST_ROWS = 60;
  var SLICE_ROWS = 200;
  var BLOCK_ROWS = 50;
  var slices = { token: 0, items: null, rowOf: null, rowHeight: 0, next: 0, timer: 0 };

  function slicedRows(items, rowOf, rowHeight) {
    if (items.length <= FIRST_ROWS) return items.map(rowOf).join("");
    slices.token++;
    slices.items = items;
    slices.rowOf = rowOf;
    slices.rowHeight = rowHeight;
    slices.next = FIRST_ROWS;
    if (!slices.timer)
      slices.timer = setTimeout(function () {
        appendSlice();
      }, 0);
    return (
      blocksHTML(0, FIRST_ROWS) +
      '<i class="rows-more" hidden data-token="' +
      slices.token +
      '"></i>'
    );
  }

  function blocksHTML(start, end) {
    var html = "";
    for (var from = start; from < end; from += BLOCK_ROWS) {
      var to = Math.min(from + BLOCK_ROWS, end);
      html +=
        '<div class="rows-chunk" style="contain-intrinsic-size:auto ' +
        (to - from) * slices.rowHeight +
        'px">';
      for (var i = from; i < to; i++) html += slices.rowOf(slices.items[i], i);
      html += "</div>";
    }
    return html;
  }

  function appendSlice() {
    slices.timer = 0;
    var marker =
      slices.items && document.querySelector('.rows-more[data-token="' + slices.token + '"]');
    if (!marker) {
      slices.items = null;
      return;
    }
    var end = Math.min(slices.next + SLICE_ROWS, slices.items.length);
    marker.insertAdjacentHTML("beforebegin", blocksHTML(slices.next, end));
    slices.next = end;
    if (end < slices.items.length) {
      slices.timer = setTimeout(function () {
        appendSlice();
      }, 0);
      return;
    }
    marker.remove();
    slices.items = null;
  }

  /* home */

  SCREENS.home = function () {
    var recent = lastMeetings(3);
    var recentStats = attStatsMany(recent);
    var newest = recent[0];
    var newestStats = recentStats[0];
    var openCount = state.followups.filter(function (f) {
      return f && f.status !== "done";
    }).length;
    var late = lateFollows();
    var dons = monthDons(todayISO().slice(0, 7));
    var needs = needsFollow();
    var birthdays = birthdaysThisMonth();

    var html =
      '<div class="page-head"><div><div class="page-title">أهلاً بيك</div><div class="page-sub">' +
      esc(fmtDay(todayISO())) +
      '</div></div><button class="btn sm" data-act="newMeeting">' +
      icon("plus") +
      " حضور</button></div>";

    html +=
      '<div class="stats">' +
      statTile(
        "b1",
        "المخدومين",
        String(state.members.length),
        state.servants.length + " خادم",
        "",
      ) +
      statTile(
        "b2",
        "حضور آخر اجتماع",
        newestStats ? newestStats.pct + "%" : "—",
        newest ? groupName(newest) : "مفيش اجتماعات",
        "",
      ) +
      statTile("b4", "افتقاد مفتوح", String(openCount), late.length + " متأخر", "") +
      statTile(
        "b3",
        "تبرعات الشهر",
        money(donTotal(dons)),
        dons.length + " تبرع",
        "font-size:16px",
      ) +
      "</div>";

    html +=
      '<div class="quick">' +
      quickButton("check", "تسجيل حضور", 'data-act="newMeeting"') +
      quickButton("heart", "افتقاد جديد", 'data-act="newFollow"') +
      quickButton("card", "تسجيل تبرع", 'data-act="newDonation"') +
      quickButton("users", "المخدومين", 'data-act="go" data-screen="members"') +
      "</div>";

    if (needs.length || late.length || birthdays.length) {
      html +=
        '<div class="card"><div class="card-h"><div class="card-t">تنبيهات الخدمة</div></div>';
      if (needs.length) {
        html += alertRow(
          "bell",
          "var(--danger-bg)",
          "var(--danger)",
          needs.length + " محتاجين افتقاد",
          "غايبين " + followThreshold() + " مرات ورا بعض",
          true,
        );
      }
      if (late.length) {
        html += alertRow(
          "clock",
          "var(--warn-bg)",
          "var(--warn)",
          late.length + " افتقاد متأخر",
          "فات ميعاده — محتاج متابعة",
          true,
        );
      }
      if (birthdays.length) {
        var named = birthdays
          .slice(0, 4)
          .map(function (m) {
            return m.name + " — " + bdText(m);
          })
          .join(" · ");
        html += alertRow(
          "cake",
          "#efe8fb",
          "#6a3fb8",
          "أعياد ميلاد الشهر (" + birthdays.length + ")",
          named,
          false,
        );
      }
      html += "</div>";
    }

    html +=
      '<div class="card"><div class="card-h"><div class="card-t">آخر الاجتماعات</div>' +
      '<button class="card-a" data-act="go" data-screen="att">الكل ' +
      icon("back") +
      "</button></div>";
    if (!recent.length) {
      html += emptyNote("check", "لسه مفيش اجتماعات — سجّل أول حضور");
    } else {
      html +=
        '<div class="list">' +
        recent
          .map(function (mt, i) {
            var s = recentStats[i];
            return (
              '<div class="item" data-act="openMeeting" data-id="' +
              esc(mt.id) +
              '">' +
              '<div class="row between"><div class="t ellip grow">' +
              esc(mt.type) +
              " — " +
              esc(groupName(mt)) +
              "</div>" +
              pctBadge(s.pct) +
              "</div>" +
              '<div class="s">' +
              esc(fmtDay(mt.date)) +
              " · حاضر " +
              s.p +
              " · غايب " +
              s.a +
              " · بعذر " +
              s.e +
              "</div></div>"
            );
          })
          .join("") +
        "</div>";
    }
    return html + "</div>";
  };

  function statTile(style, label, value, small, valueStyle) {
    return (
      '<div class="stat ' +
      style +
      '"><div class="lbl">' +
      esc(label) +
      '</div><div class="val"' +
      (valueStyle ? ' style="' + valueStyle + '"' : "") +
      ">" +
      esc(value) +
      '</div><div class="sub">' +
      esc(small) +
      "</div></div>"
    );
  }

  function quickButton(iconName, label, attrs) {
    return (
      "<button " +
      attrs +
      '><span class="qi">' +
      icon(iconName) +
      "</span>" +
      esc(label) +
      "</button>"
    );
  }

  // The icon carries its own colour: the row styles would paint every icon in the brand colour.
  function alertRow(iconName, background, colour, title, line, opensFollow) {
    var open = opensFollow
      ? '<button class="setrow" data-act="go" data-screen="follow">'
      : '<div class="setrow" style="align-items:flex-start">';
    var tinted = icon(iconName).replace("<svg", '<svg style="color:' + colour + '"');
    return (
      open +
      '<span class="btn-ic" style="background:' +
      background +
      '">' +
      tinted +
      '</span><div class="grow">' +
      '<div class="b">' +
      esc(title) +
      '</div><div class="xs muted">' +
      esc(line) +
      "</div></div>" +
      (opensFollow ? icon("back") + "</button>" : "</div>")
    );
  }

  /* attendance */

  // Within one drawing many meetings share a date or a group; their texts are worked out once.
  function remembered(compute) {
    var seen = new Map();
    return function (key) {
      if (!seen.has(key)) seen.set(key, compute(key));
      return seen.get(key);
    };
  }

  function meetingListItem(mt, s, dayText, groupText) {
    return (
      '<div class="item" data-act="openMeeting" data-id="' +
      esc(mt.id) +
      '">' +
      '<div class="row between"><div class="t ellip grow">' +
      esc(mt.type) +
      "</div>" +
      pctBadge(s.pct) +
      "</div>" +
      '<div class="s">' +
      esc(groupText) +
      " · " +
      esc(dayText) +
      "</div>" +
      '<div class="progress mt8"><i style="width:' +
      s.pct +
      '%"></i></div>' +
      '<div class="xs muted mt8">حاضر ' +
      s.p +
      " من " +
      s.total +
      " · غايب " +
      s.a +
      " · بعذر " +
      s.e +
      "</div></div>"
    );
  }

  SCREENS.att = function () {
    var meetings = meetingsNewestFirst();
    var html =
      '<div class="page-head"><div><div class="page-title">الحضور</div><div class="page-sub">' +
      state.meetings.length +
      ' اجتماع مسجّل</div></div><button class="btn sm" data-act="newMeeting">' +
      icon("plus") +
      " اجتماع</button></div>";
    if (!meetings.length)
      return html + '<div class="card">' + emptyNote("check", "ابدأ بتسجيل اجتماع جديد") + "</div>";
    // Figures of rows drawn in later slices are counted when their slice is written.
    var statsOf = rosterCounter();
    var dayOf = remembered(fmtDay);
    var groupsOfType = remembered(function (type) {
      return remembered(function (groupId) {
        return groupName({ type: type, groupId: groupId });
      });
    });
    return (
      html +
      '<div class="list">' +
      slicedRows(
        meetings,
        function (mt) {
          return meetingListItem(
            mt,
            statsOf(mt),
            dayOf(mt.date),
            groupsOfType(mt.type)(mt.groupId),
          );
        },
        120,
      ) +
      "</div>"
    );
  };

  // The rows of the roster box; the live search refills the box with these for each text typed.
  function attRowsHTML(meeting, text) {
    var query = String(text === undefined || text === null ? "" : text).trim();
    var roster = groupMembers(meeting.type, meeting.groupId);
    var listed = query
      ? roster.filter(function (m) {
          return String(refText(m.name)).indexOf(query) >= 0;
        })
      : roster;
    if (!listed.length) return '<div class="empty">مفيش مخدومين في المجموعة دي</div>';
    var streaks = absenceStreaks(
      listed.map(function (m) {
        return m.id;
      }),
    );
    var meetingId = esc(meeting.id);
    return slicedRows(
      listed,
      function (m) {
        var mark = ownMark(meeting, m.id);
        var streak = streaks.get(m.id) || 0;
        var id = esc(m.id);
        var line =
          esc(m.phone ? m.phone : m.gender) + (streak >= 2 ? " · غايب " + streak + " مرات" : "");
        return (
          '<div class="att"><div class="av">' +
          esc(initials(m.name)) +
          '</div><div class="grow"><div class="nm">' +
          esc(m.name) +
          '</div><div class="sub">' +
          line +
          '</div></div><div class="st3">' +
          markButton(meetingId, id, "p", "ح", mark) +
          markButton(meetingId, id, "a", "غ", mark) +
          markButton(meetingId, id, "e", "ع", mark) +
          "</div></div>"
        );
      },
      53,
    );
  }

  function markButton(meetingId, memberId, value, label, current) {
    return (
      "<button" +
      (current === value ? ' class="' + value + '"' : "") +
      ' data-act="attSet" data-id="' +
      meetingId +
      '" data-mid="' +
      memberId +
      '" data-v="' +
      value +
      '">' +
      label +
      "</button>"
    );
  }

  SCREENS.meeting = function (args) {
    var mt = meetOf(args && args.id);
    if (!mt) return emptyNote("check", "الاجتماع مش موجود");
    var s = attStats(mt);
    var id = esc(mt.id);
    var html =
      '<div class="page-head"><button class="btn-ic" data-act="go" data-screen="att">' +
      icon("back") +
      '</button><div class="grow"><div class="page-title ellip" style="max-width:52vw">' +
      esc(mt.type) +
      '</div><div class="page-sub">' +
      esc(groupName(mt)) +
      " · " +
      esc(fmtDay(mt.date)) +
      "</div></div>" +
      pctBadge(s.pct) +
      "</div>";
    html +=
      '<div class="card" id="attSum"><div class="row between center">' +
      sumColumn("p", s.p, "var(--ok)", "حاضر") +
      sumColumn("a", s.a, "var(--danger)", "غايب") +
      sumColumn("e", s.e, "var(--warn)", "بعذر") +
      sumColumn("", s.total, "var(--ink)", "العدد") +
      '</div><div class="progress mt8"><i style="width:' +
      s.pct +
      '%"></i></div></div>';
    html +=
      '<div class="field"><input class="inp" id="attSearch" placeholder="دور على مخدوم…" value="' +
      esc(UI.attSearch) +
      '"></div>';
    html +=
      '<div class="card"><div class="card-h"><div class="card-t">كشف الحضور</div><div class="xs muted">ح / غ / ع</div></div>' +
      '<div id="attList">' +
      attRowsHTML(mt, UI.attSearch) +
      "</div></div>";
    html +=
      '<div class="card"><div class="row"><button class="btn grow" data-act="followAbsent" data-id="' +
      id +
      '">' +
      icon("heart") +
      ' افتقاد الغائبين</button><button class="btn ghost" data-act="printAtt" data-id="' +
      id +
      '">' +
      icon("print") +
      ' كشف</button></div><div class="row mt8"><button class="btn gray sm grow" data-act="editMeeting" data-id="' +
      id +
      '">' +
      icon("edit") +
      " تعديل</button>" +
      (isAdmin()
        ? '<button class="btn danger-soft sm" data-act="delMeeting" data-id="' +
          id +
          '">' +
          icon("trash") +
          "</button>"
        : "") +
      "</div></div>";
    return html;
  };

  function sumColumn(key, value, colour, label) {
    return (
      '<div class="grow"><div class="b" ' +
      (key ? 'data-k="' + key + '" ' : "") +
      'style="font-size:20px;color:' +
      colour +
      '">' +
      value +
      '</div><div class="xs muted">' +
      label +
      "</div></div>"
    );
  }

  ACTIONS.openMeeting = function (el) {
    UI.attSearch = "";
    route("meeting", { id: el.dataset.id });
  };

  // The whole-record save costs tens of milliseconds on a large service, so a mark is drawn
  // first and saved right after the next frame. Any press, key or page hide before then
  // saves at once, so the next input never runs ahead of the save and closing loses nothing.
  var markSavePending = false;
  function flushMarkSave() {
    if (!markSavePending) return;
    markSavePending = false;
    save();
  }
  function queueMarkSave() {
    if (markSavePending) return;
    markSavePending = true;
    requestAnimationFrame(function () {
      setTimeout(flushMarkSave, 0);
    });
    // A hidden page draws no frames.
    setTimeout(flushMarkSave, 250);
  }
  ["pointerdown", "mousedown", "touchstart", "keydown", "beforeinput", "click"].forEach(
    function (type) {
      window.addEventListener(
        type,
        function () {
          flushMarkSave();
        },
        true,
      );
    },
  );
  ["pagehide", "beforeunload"].forEach(function (type) {
    window.addEventListener(type, function () {
      flushMarkSave();
    });
  });
  document.addEventListener("visibilitychange", function () {
    flushMarkSave();
  });

  ACTIONS.attSet = function (el) {
    var mt = meetOf(el.dataset.id);
    if (!mt) return;
    var memberId = el.dataset.mid;
    var pressed = el.dataset.v;
    if (!mt.att || typeof mt.att !== "object") mt.att = {};
    var next = ownMark(mt, memberId) === pressed ? "" : pressed;
    if (next) mt.att[memberId] = next;
    else delete mt.att[memberId];
    queueMarkSave();
    var group = el.closest(".st3");
    if (group) {
      $$("button", group).forEach(function (b) {
        b.className = b.dataset.v === next ? next : "";
      });
    }
    var s = attStats(mt);
    var box = $("#attSum");
    if (!box) return;
    $$("[data-k]", box).forEach(function (n) {
      n.textContent = String(s[n.dataset.k]);
    });
    var bar = $(".progress i", box);
    if (bar) bar.style.width = s.pct + "%";
  };

  function fillGroupChoices(host) {
    var type = $("#nType", host).value;
    var choices = "";
    if (type === MT_FAMILY)
      choices = optionsHTML(
        state.families,
        function (f) {
          return f.id;
        },
        function (f) {
          return f.name;
        },
      );
    else if (type === MT_CLASS)
      choices = optionsHTML(
        state.classes,
        function (c) {
          return c.id;
        },
        function (c) {
          return c.name;
        },
      );
    else choices = '<option value="">الكل</option>';
    $("#nGroup", host).innerHTML = choices;
    $("#nGroupWrap", host).style.display = type === MT_FAMILY || type === MT_CLASS ? "" : "none";
  }

  ACTIONS.newMeeting = function () {
    var body =
      '<div class="field"><label>نوع الاجتماع</label><select class="inp" id="nType">' +
      optionsHTML(MTYPES, String, String) +
      "</select></div>" +
      '<div class="field" id="nGroupWrap"><label>المجموعة</label><select class="inp" id="nGroup"></select></div>' +
      '<div class="field"><label>التاريخ</label><input class="inp num" type="date" id="nDate" value="' +
      esc(todayISO()) +
      '"></div>' +
      '<div class="field"><label>ملاحظات (الدرس / الموضوع)</label><input class="inp" id="nNotes" placeholder="اختياري"></div>';
    openSheet(
      "اجتماع جديد",
      body,
      function (host) {
        fillGroupChoices(host);
        $("#nType", host).addEventListener("change", function () {
          fillGroupChoices(host);
        });
        $("#nSave", host).addEventListener("click", function () {
          var mt = {
            id: uid("mt"),
            date: $("#nDate", host).value || todayISO(),
            type: $("#nType", host).value,
            groupId: $("#nGroup", host).value || "",
            att: {},
            notes: $("#nNotes", host).value.trim(),
            at: Date.now(),
          };
          state.meetings.push(mt);
          save();
          closeSheet();
          UI.attSearch = "";
          toast("اتعمل الاجتماع — سجّل الحضور");
          route("meeting", { id: mt.id });
        });
      },
      sheetButtons("إلغاء", "nSave", "ابدأ الحضور"),
    );
  };

  ACTIONS.editMeeting = function (el) {
    var id = el.dataset.id;
    var mt = meetOf(id);
    if (!mt) return;
    var body =
      '<div class="field"><label>التاريخ</label><input class="inp num" type="date" id="eDate" value="' +
      esc(mt.date) +
      '"></div><div class="field"><label>ملاحظات</label><input class="inp" id="eNotes" value="' +
      esc(mt.notes) +
      '"></div>';
    openSheet(
      "تعديل الاجتماع",
      body,
      function (host) {
        $("#eSave", host).addEventListener("click", function () {
          // A sync run may have replaced the record since the sheet opened, or removed it: then
          // nothing was changed, and the redraw says the meeting is gone instead of a toast.
          var current = meetOf(id);
          if (current) {
            current.date = $("#eDate", host).value || current.date;
            current.notes = $("#eNotes", host).value.trim();
            save();
          }
          closeSheet();
          render();
          if (current) toast("اتحدث");
        });
      },
      sheetButtons("إلغاء", "eSave", "حفظ"),
    );
  };

  ACTIONS.delMeeting = function (el) {
    var id = el.dataset.id;
    if (!isAdmin()) return;
    if (!confirm("حذف الاجتماع وكل حضوره؟")) return;
    for (var i = state.meetings.length - 1; i >= 0; i--) {
      if (state.meetings[i] && state.meetings[i].id === id) state.meetings.splice(i, 1);
    }
    save();
    toast("اتحذف");
    route("att");
  };

  ACTIONS.followAbsent = function (el) {
    var mt = meetOf(el.dataset.id);
    if (!mt) return;
    var absent = groupMembers(mt.type, mt.groupId).filter(function (m) {
      return ownMark(mt, m.id) === "a";
    });
    if (!absent.length) {
      toast("مفيش غايبين في الاجتماع ده", true);
      return;
    }
    var today = todayISO();
    var added = 0;
    absent.forEach(function (m) {
      if (openFollow(m.id).length) return;
      state.followups.push(newAbsenceCase(m.id, today));
      added++;
    });
    save();
    if (!added) {
      toast("الغائبين عندهم افتقاد مفتوح بالفعل");
      return;
    }
    toast("اتفتح " + added + " افتقاد للغائبين");
    route("follow");
  };

  /* follow-up */

  function byOpenedNewestFirst(a, b) {
    var x = dateText(a.openedAt),
      y = dateText(b.openedAt);
    return x < y ? 1 : x > y ? -1 : 0;
  }

  function caseItem(c, names, today, dateOf) {
    var member = names.get(c.memberId);
    var servant = c.assignee ? svt(c.assignee) : null;
    var due = "";
    if (c.status === "done") due = "<span>اتقفل</span>";
    else if (c.nextAt && isLate(c, today))
      due =
        '<span class="b" style="color:var(--danger)">متأخر — ' + esc(dateOf(c.nextAt)) + "</span>";
    else if (c.nextAt) due = "<span>الميعاد " + esc(dateOf(c.nextAt)) + "</span>";
    return (
      '<div class="item" data-act="openFollow" data-id="' +
      esc(c.id) +
      '">' +
      '<div class="row between"><div class="t grow ellip">' +
      esc(member ? member.name : "مخدوم محذوف") +
      "</div>" +
      caseBadge(c.status) +
      "</div>" +
      '<div class="s">' +
      esc(c.reason) +
      (servant ? " · " + esc(servant.name) : "") +
      "</div>" +
      '<div class="row between xs muted mt8"><span>اتفتح ' +
      esc(dateOf(c.openedAt)) +
      "</span>" +
      due +
      "</div></div>"
    );
  }

  SCREENS.follow = function () {
    var all = state.followups.filter(Boolean);
    var sorted = all.slice().sort(byOpenedNewestFirst);
    var filter = UI.fFilter;
    var shown =
      filter === "all"
        ? sorted
        : sorted.filter(function (c) {
            return c.status === filter;
          });
    var open = 0,
      done = 0;
    all.forEach(function (c) {
      if (c.status === "done") done++;
      else open++;
    });
    var html =
      '<div class="page-head"><div><div class="page-title">الافتقاد</div><div class="page-sub">' +
      open +
      " مفتوح · " +
      done +
      ' تم</div></div><button class="btn sm" data-act="newFollow">' +
      icon("plus") +
      " افتقاد</button></div>";

    var needs = needsFollow();
    if (needs.length) {
      var rows = needs.slice(0, 6);
      var streaks = absenceStreaks(
        rows.map(function (m) {
          return m.id;
        }),
      );
      html +=
        '<div class="card" style="background:var(--danger-bg);border-color:var(--danger-bg)"><div class="card-h">' +
        '<div class="card-t" style="color:var(--danger)">محتاجين افتقاد (' +
        needs.length +
        ")</div>" +
        '<button class="card-a" data-act="addNeeds">افتح للكل</button></div>' +
        rows
          .map(function (m) {
            return (
              '<div class="att" style="cursor:pointer" data-act="openMember" data-id="' +
              esc(m.id) +
              '"><div class="av">' +
              esc(initials(m.name)) +
              '</div><div class="grow"><div class="nm">' +
              esc(m.name) +
              '</div><div class="sub">غايب ' +
              (streaks.get(m.id) || 0) +
              " مرات ورا بعض</div></div></div>"
            );
          })
          .join("") +
        "</div>";
    }

    html +=
      '<div class="chips mb8">' +
      chip("all", "الكل", filter) +
      FSTAT_KEYS.map(function (k) {
        return chip(k, FSTAT[k].label, filter);
      }).join("") +
      "</div>";

    if (!shown.length)
      return html + '<div class="card">' + emptyNote("heart", "مفيش افتقاد في القسم ده") + "</div>";
    // One pass for the names instead of a scan of the members per case.
    var names = new Map();
    state.members.forEach(function (m) {
      if (m && !names.has(m.id)) names.set(m.id, m);
    });
    var today = todayISO();
    var dateOf = remembered(fmtDate);
    return (
      html +
      '<div class="list">' +
      slicedRows(
        shown,
        function (c) {
          return caseItem(c, names, today, dateOf);
        },
        104,
      ) +
      "</div>"
    );
  };

  function chip(value, label, current) {
    return (
      '<button class="chip' +
      (value === current ? " on" : "") +
      '" data-act="fFilter" data-f="' +
      esc(value) +
      '">' +
      esc(label) +
      "</button>"
    );
  }

  ACTIONS.fFilter = function (el) {
    UI.fFilter = el.dataset.f;
    render();
  };

  ACTIONS.newFollow = function (el) {
    var start = el && el.dataset ? el.dataset.id : undefined;
    var reasons = Array.isArray(state.settings.reasons) ? state.settings.reasons : [];
    var body =
      '<div class="field"><label>المخدوم</label><select class="inp" id="fMem">' +
      optionsHTML(
        state.members.filter(Boolean),
        function (m) {
          return m.id;
        },
        function (m) {
          return m.name;
        },
        start,
      ) +
      "</select></div>" +
      '<div class="field"><label>سبب الافتقاد</label><select class="inp" id="fReason">' +
      optionsHTML(reasons, String, String) +
      "</select></div>" +
      '<div class="field"><label>المسؤول عن الافتقاد</label><select class="inp" id="fAss"><option value="">— مش محدد —</option>' +
      optionsHTML(
        state.servants.filter(Boolean),
        function (s) {
          return s.id;
        },
        function (s) {
          return s.name;
        },
      ) +
      "</select></div>" +
      '<div class="field"><label>ميعاد المتابعة</label><input class="inp num" type="date" id="fNext" value="' +
      esc(addDays(todayISO(), 2)) +
      '"></div>' +
      '<div class="field"><label>ملاحظات</label><textarea class="inp" id="fNote" placeholder="تفاصيل الحالة"></textarea></div>';
    openSheet(
      "افتقاد جديد",
      body,
      function (host) {
        $("#fSave", host).addEventListener("click", function () {
          var today = todayISO();
          var note = $("#fNote", host).value.trim();
          var memberId = $("#fMem", host).value;
          if (!memberId) {
            toast("اختار المخدوم", true);
            return;
          }
          state.followups.push({
            id: uid("f"),
            memberId: memberId,
            reason: $("#fReason", host).value,
            status: "open",
            assignee: $("#fAss", host).value,
            openedAt: today,
            lastAt: "",
            nextAt: $("#fNext", host).value,
            log: note ? [{ at: today, by: authorWord(), text: note }] : [],
          });
          save();
          closeSheet();
          toast("اتفتح افتقاد جديد");
          route("follow");
        });
      },
      sheetButtons("إلغاء", "fSave", "حفظ"),
    );
  };

  ACTIONS.addNeeds = function () {
    var needs = needsFollow();
    if (!needs.length) {
      toast("كله تمام — مفيش حد محتاج", true);
      return;
    }
    var today = todayISO();
    needs.forEach(function (m) {
      state.followups.push(newAbsenceCase(m.id, today));
    });
    save();
    toast("اتفتح " + needs.length + " افتقاد");
    render();
  };

  ACTIONS.openFollow = function (el) {
    openFollowSheet(el.dataset.id);
  };

  function openFollowSheet(id) {
    var c = caseOf(id);
    if (!c) return;
    var member = mem(c.memberId);
    var phone = member && member.phone ? String(member.phone) : "";
    var links = "";
    if (phone) {
      var greeting = "السلام عليكم " + member.name + "، افتقدناك في الخدمة وعايزين نطمن عليك.";
      links =
        '<a class="btn-ic" style="border-radius:50%" href="' +
        esc("tel:" + digits(phone)) +
        '">' +
        icon("phone") +
        "</a>" +
        '<a class="btn-ic" style="border-radius:50%" target="_blank" rel="noopener noreferrer" href="' +
        esc("https://wa.me/" + waNum(phone) + "?text=" + encodeURIComponent(greeting)) +
        '">' +
        icon("wa") +
        "</a>";
    }
    var current = caseState(c.status);
    var log = Array.isArray(c.log) ? c.log.slice().reverse() : [];
    var body =
      '<div class="row"><div class="grow"><div class="b">' +
      esc(member ? member.name : "—") +
      '</div><div class="xs muted">' +
      esc(c.reason) +
      (phone ? " · " + esc(phone) : "") +
      "</div></div>" +
      links +
      "</div>" +
      '<div class="seg mt8">' +
      FSTAT_KEYS.map(function (k) {
        return (
          '<button class="grow' +
          (k === current ? " on" : "") +
          '" data-act="fStatus" data-id="' +
          esc(c.id) +
          '" data-v="' +
          esc(k) +
          '">' +
          esc(FSTAT[k].label) +
          "</button>"
        );
      }).join("") +
      "</div>" +
      '<div class="row between small mt8"><span class="muted">الميعاد الجاي</span><span class="b">' +
      esc(c.nextAt ? fmtDate(c.nextAt) : "—") +
      "</span></div>" +
      '<div class="sep"></div><div class="b mb8">سجل المتابعة</div>' +
      (log.length
        ? '<div class="tl">' +
          log
            .map(function (entry) {
              entry = entry || {};
              return (
                '<div class="ev"><div style="white-space:pre-wrap">' +
                esc(entry.text) +
                '</div><div class="xs muted">' +
                esc(fmtDate(entry.at)) +
                (entry.by ? " · " + esc(entry.by) : "") +
                "</div></div>"
              );
            })
            .join("") +
          "</div>"
        : '<div class="small muted">مفيش متابعة مسجلة</div>') +
      '<div class="field mt8"><label>إضافة متابعة</label><textarea class="inp" id="flText" placeholder="اتصلت / زرته / اطمنت عليه…"></textarea></div>';
    openSheet(
      "افتقاد — " + (member ? member.name : ""),
      body,
      function (host) {
        $("#flAdd", host).addEventListener("click", function () {
          var text = $("#flText", host).value.trim();
          if (!text) {
            toast("اكتب المتابعة", true);
            return;
          }
          // A case removed by a sync run while the sheet was open takes no note: no toast says it did.
          var target = caseOf(id);
          if (target) {
            var today = todayISO();
            if (!Array.isArray(target.log)) target.log = [];
            target.log.push({ at: today, by: authorWord(), text: text });
            target.lastAt = today;
            save();
          }
          closeSheet();
          if (target) toast("اتسجلت المتابعة");
          render();
        });
      },
      sheetButtons("إغلاق", "flAdd", "أضف متابعة"),
    );
  }

  ACTIONS.fStatus = function (el) {
    var c = caseOf(el.dataset.id);
    var next = el.dataset.v;
    if (!c || !hasOwn(FSTAT, next)) return;
    c.status = next;
    if (next === "done") c.lastAt = todayISO();
    save();
    closeSheet();
    render();
    toast("اتحدثت الحالة — " + FSTAT[next].label);
  };

  Object.assign(window, {
    mem: mem,
    svt: svt,
    famOf: famOf,
    clsOf: clsOf,
    meetOf: meetOf,
    groupName: groupName,
    groupMembers: groupMembers,
    attStats: attStats,
    // Figures of many meetings at once, for cards that would otherwise pass over every member per meeting.
    attStatsMany: attStatsMany,
    lastMeetings: lastMeetings,
    memberMeetings: memberMeetings,
    absenceStreak: absenceStreak,
    openFollow: openFollow,
    needsFollow: needsFollow,
    bdText: bdText,
    birthdaysThisMonth: birthdaysThisMonth,
    monthDons: monthDons,
    donTotal: donTotal,
    lateFollows: lateFollows,
    openFollowSheet: openFollowSheet,
    // The member list of the next section arrives in the same slices.
    slicedRows: slicedRows,
  });
})();
