export { Workspace, type WorkspaceProps } from "./Workspace";
