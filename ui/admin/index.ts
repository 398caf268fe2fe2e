export { AdminPanel, type AdminPanelProps } from "./AdminPanel";
export { accountState } from "./adminData";
