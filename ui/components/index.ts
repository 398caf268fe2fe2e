export { Spinner } from "./Spinner";
export { SkeletonList } from "./SkeletonList";
export { ModalDialog, type ModalDialogProps } from "./ModalDialog";
export { WindowControls } from "./WindowControls";
export { Avatar, hasPhoto, initials, type AvatarProfile } from "./Avatar";
export {
  AvatarCache,
  AvatarLoaderContext,
  AVATAR_CACHE_LIMIT,
  createAvatarLoader,
  useAvatarLoader,
  type AvatarLoader,
} from "./AvatarCache";
