export { Workspace } from "./Workspace";
