export { AdminPanel } from "./AdminPanel";
export { accountState } from "./adminData";
