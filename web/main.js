// The app's entry: the core first (core-modules.js), then the accounts layer, which attaches to
// the core once the record is loaded; then the handle.
import * as accountsBuildSetting from "./accounts/build-setting.js";
import * as accountsServerCalls from "./accounts/server-calls.js";
import * as accountsLoginScreens from "./accounts/login-screens.js";
import * as accountsServiceCode from "./accounts/service-code.js";
import * as accountsSessions from "./accounts/sessions.js";
import * as accountsEndedSessions from "./accounts/ended-sessions.js";
import * as accountsRegistration from "./accounts/registration.js";
import * as accountsSyncBase from "./accounts/sync-base.js";
import * as accountsSyncSlices from "./accounts/sync-slices.js";
import * as accountsSyncCollect from "./accounts/sync-collect.js";
import * as accountsSyncApply from "./accounts/sync-apply.js";
import * as accountsSyncPushBatches from "./accounts/sync-push-batches.js";
import * as accountsSyncRound from "./accounts/sync-round.js";
import * as accountsSyncEngine from "./accounts/sync-engine.js";
import * as accountsSyncSchedule from "./accounts/sync-schedule.js";
import * as accountsSyncListen from "./accounts/sync-listen.js";
import * as accountsSyncStatus from "./accounts/sync-status.js";
import * as accountsMeetingMarks from "./accounts/meeting-marks.js";
import * as accountsHeldRows from "./accounts/held-rows.js";
import * as accountsChangedFields from "./accounts/changed-fields.js";
import * as accountsSharedService from "./accounts/shared-service.js";
import * as accountsSharedRestore from "./accounts/shared-restore.js";
import * as accountsSharedData from "./accounts/shared-data.js";
import * as accountsAccountAdmin from "./accounts/account-admin.js";
import * as accountsAccountReferences from "./accounts/account-references.js";
import * as accountsStageLeaders from "./accounts/stage-leaders.js";
import * as accountsLeaderLists from "./accounts/leader-lists.js";
import * as accountsAllPresentCatchUp from "./accounts/all-present-catch-up.js";
import * as accountsDeviceClock from "./accounts/device-clock.js";
import * as accountsStorageWarning from "./accounts/storage-warning.js";
import * as accountsJoinLink from "./accounts/join-link.js";
import * as accountsRecoveryPin from "./accounts/recovery-pin.js";
import * as accountsAttach from "./accounts/attach.js";
import { CORE_MODULES } from "./core-modules.js";
import { installHandle } from "./handle.js";

installHandle([
  ...CORE_MODULES,
  accountsBuildSetting,
  accountsServerCalls,
  accountsLoginScreens,
  accountsServiceCode,
  accountsSessions,
  accountsEndedSessions,
  accountsRegistration,
  accountsSyncBase,
  accountsSyncSlices,
  accountsSyncCollect,
  accountsSyncApply,
  accountsSyncPushBatches,
  accountsSyncRound,
  accountsSyncEngine,
  accountsSyncSchedule,
  accountsSyncListen,
  accountsSyncStatus,
  accountsMeetingMarks,
  accountsHeldRows,
  accountsChangedFields,
  accountsSharedService,
  accountsSharedRestore,
  accountsSharedData,
  accountsAccountAdmin,
  accountsAccountReferences,
  accountsStageLeaders,
  accountsLeaderLists,
  accountsAllPresentCatchUp,
  accountsDeviceClock,
  accountsStorageWarning,
  accountsJoinLink,
  accountsRecoveryPin,
  accountsAttach,
]);
