// psql against a throwaway cluster started by startCluster (../server/postgres.mjs).
import { execFileSync } from "node:child_process";

export function psql(cluster, sql, database = "postgres") {
  return execFileSync(
    "psql",
    [
      "-h",
      cluster.host,
      "-p",
      String(cluster.port),
      "-U",
      "postgres",
      "-d",
      database,
      "-At",
      "-c",
      sql,
    ],
    { encoding: "utf8", timeout: 20000 },
  );
}
