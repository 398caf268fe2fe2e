// Writes the big workspace data set: the person "bench" belongs to 50
// communities of 20 channels and 200 members each and has 500 relationships.
import { writeFileSync } from "node:fs";

const COMMUNITIES = 50;
const CHANNELS = 20;
const MEMBERS = 200;
const RELATIONSHIPS = 500;
const POOL = 1000;

const pad = (n, width) => String(n).padStart(width, "0");
const accounts = [{ username: "bench" }];
for (let i = 0; i < COMMUNITIES; i++) accounts.push({ username: "owner" + pad(i, 2) });
for (let i = 0; i < POOL; i++) accounts.push({ username: "member" + pad(i, 4) });
for (let i = 0; i < RELATIONSHIPS; i++) accounts.push({ username: "friend" + pad(i, 3) });

const communities = [];
for (let c = 0; c < COMMUNITIES; c++) {
  // Owner and "bench" plus 198 others from the pool, a different slice for each community.
  const members = ["bench"];
  for (let m = 0; m < MEMBERS - 2; m++) members.push("member" + pad((c * 37 + m) % POOL, 4));
  const channels = [];
  for (let k = 0; k < CHANNELS; k++) {
    channels.push(k < 15 ? { name: "text-" + pad(k, 2), kind: "TEXT" } : { name: "voice-" + pad(k, 2), kind: "VOICE" });
  }
  communities.push({ name: "Community " + pad(c, 2), owner: "owner" + pad(c, 2), members, channels });
}

const relationships = [];
for (let i = 0; i < RELATIONSHIPS; i++) {
  const other = "friend" + pad(i, 3);
  if (i < 450) relationships.push({ from: "bench", to: other, accepted: true });
  else if (i < 475) relationships.push({ from: other, to: "bench", accepted: false });
  else relationships.push({ from: "bench", to: other, accepted: false });
}

writeFileSync(process.argv[2], JSON.stringify({ accounts, communities, relationships }));
